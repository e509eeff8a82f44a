// Keeping the computer awake: a hold that, while it lives, stops the system
// from going to sleep when the user is idle, and optionally keeps the screen
// on. Dropping the hold releases it; nothing else has to be undone, and no
// system setting is changed. On Linux the hold is a logind inhibitor lock
// (plus the session's screensaver inhibition for the screen); where logind is
// missing, taking a hold fails with "error.awake.failed" {detail}.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw {

// Released when destroyed, on whatever thread drops it.
class PowerHold {
 public:
  virtual ~PowerHold() = default;
};

class PowerInhibitor {
 public:
  virtual ~PowerInhibitor() = default;
  // `keep_display` also keeps the screen from blanking; `reason` is what the
  // desktop shows as the holder's purpose. Fails with "error.awake.failed".
  virtual Result<std::unique_ptr<PowerHold>> hold(bool keep_display, std::string_view reason) = 0;
};

// "error.awake.failed" {detail}.
Message awake_failed(std::string_view detail);

// Which buses the Linux inhibitor talks to; empty means the usual system and
// session buses. Tests point them at private buses.
struct PowerBuses {
  std::string system;
  std::string session;
};

// logind's "sleep" block lock; with keep_display its "idle:sleep" lock and the
// session's org.freedesktop.ScreenSaver inhibition where the session offers one.
std::shared_ptr<PowerInhibitor> make_logind_inhibitor(PowerBuses buses = {});

}  // namespace tw
