/*
 * Records how long each step took and returns the clock reading used, so consecutive steps leave
 * no gap between them.
 */
#include "modules/disk_usage/scan_steps.h"

namespace tw {

ScanSteps::Clock::time_point ScanSteps::end(std::string step, Clock::time_point start) {
  auto now = Clock::now();
  uint64_t ms = 0;
  if (now > start) {
    ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
  }
  steps_.push_back(Step{std::move(step), ms});
  return now;
}

}  // namespace tw
