// What "autostart.items" needs from the platform, so tests can hand it fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/signature/signature_checker.h"
#include "platform/startup/startup_source.h"

namespace tw {

struct AutostartDeps {
  std::shared_ptr<StartupSource> source;
  std::shared_ptr<const SignatureChecker> checker;
  // The running program's path; none when it cannot be found.
  std::function<std::optional<std::string>()> own_program;
  // Shows an item's file in the file manager; its error is the caller's answer.
  std::function<Status(const std::string& path)> reveal;
  // Opens the desktop's place for start-up settings; the error's detail is
  // reported as "error.autostart.open_settings" {detail}.
  std::function<Status()> open_settings;
};

// The system's own: the Linux sources, the package record as signature, and
// the desktop's file actions.
AutostartDeps system_autostart_deps();

}  // namespace tw
