// The timed steps of one scan ("walk", "build_tree", "snapshot",
// "save_snapshot", "free_memory"), in the order they ran, for the scan's
// entry in "scan-timings.json". Kept by the scan thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tw {

// One timed step of a scan.
struct Step {
  std::string step;
  uint64_t ms = 0;
};

class ScanSteps {
 public:
  using Clock = std::chrono::steady_clock;

  // Appends {step, ms since start} and returns now, the start of the
  // caller's next step. A start in the future counts as 0 ms.
  Clock::time_point end(std::string step, Clock::time_point start);
  const std::vector<Step>& list() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

}  // namespace tw
