/*
 * Decides from values already read, without touching the machine, whether a zone is hot and
 * whether another process holds the display awake.
 */
#include "modules/pet_desktop/pet_system.h"

namespace tw {

bool thermal_hot(const std::vector<ThermalZone>& zones) {
  for (const auto& zone : zones) {
    for (const auto& trip : zone.trips) {
      if ((trip.type == "passive" || trip.type == "hot" || trip.type == "critical") && trip.temp > 0 &&
          zone.temp >= trip.temp) {
        return true;
      }
    }
  }
  return false;
}

bool display_kept_awake_by_other(const std::vector<Inhibitor>& inhibitors, uint32_t self) {
  for (const auto& lock : inhibitors) {
    if (lock.pid == self || lock.mode != "block") continue;
    std::string_view what = lock.what;
    while (!what.empty()) {
      size_t colon = what.find(':');
      // Compares whole entries: "sleep:idle" gives "sleep", then "idle". For the last entry colon
      // is npos, so substr takes all that remains.
      if (what.substr(0, colon) == "idle") return true;
      if (colon == std::string_view::npos) break;
      what.remove_prefix(colon + 1);
    }
  }
  return false;
}

}  // namespace tw
