// The machine as the pet sees it on Linux: the activity probes (pointer,
// idle time, processor load, full-screen window, mirroring), the thermal
// zones for "running hot", logind's idle inhibitors for "a video keeps the
// display awake", the local hour and the startup disk's free space.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modules/pet_desktop/pet_loop.h"

namespace tw {

std::shared_ptr<PetProbes> system_pet_probes();

// ---- pure parts ----

struct ThermalZone {
  double temp = 0;  // millidegrees, as the kernel gives them
  struct Trip {
    std::string type;  // "passive", "active", "hot", "critical"
    double temp = 0;
  };
  std::vector<Trip> trips;
};
// Hot: some zone has reached a trip point where the system throttles or
// shuts down ("passive", "hot" or "critical").
bool thermal_hot(const std::vector<ThermalZone>& zones);

// One of logind's inhibitor locks: (what, who, why, mode, uid, pid).
struct Inhibitor {
  std::string what;  // colon-separated: "sleep:idle"
  std::string mode;  // "block" or "delay"
  uint32_t pid = 0;
};
// Whether a program other than `self` blocks the idle state (and so the
// display from blanking), as video players do.
bool display_kept_awake_by_other(const std::vector<Inhibitor>& inhibitors, uint32_t self);

}  // namespace tw
