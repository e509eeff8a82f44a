// When a keep-awake run ends, decided once per 5-second cycle from the clock
// and, for "downloads" and "idle", from the machine's activity: a run of
// those modes ends when the machine was busy and has then stayed quiet for
// two minutes, or when nothing busy happened in its first ten minutes. Every
// run ends at the first cycle after 12 hours. Pure logic: the caller reads
// the clock and hands in the probes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "modules/power_awake/awake_mode.h"
#include "platform/probes/probes.h"

namespace tw {

enum class AwakeEnd { done, limit, stopped };
std::string_view end_name(AwakeEnd end);

inline constexpr uint64_t kAwakeLimitSecs = 43199;    // more than this ends any run
inline constexpr uint64_t kNothingBusySecs = 599;     // more than this without a busy cycle: done
inline constexpr uint64_t kQuietSpellSecs = 119;      // a quiet spell longer than this: done
inline constexpr uint64_t kBusyBytesPerSec = 200000;
inline constexpr uint64_t kQuietBytesPerSec = 50000;
inline constexpr double kBusyLoad = 0.3;
inline constexpr double kQuietLoad = 0.1;

// The end of a "minutes" run begun at `start`: a minute for 0, else the
// minutes, at most a day.
uint64_t minutes_end(uint64_t start, uint32_t minutes);

class AwakeTimeline {
 public:
  // Takes the first sample of the mode's probe.
  AwakeTimeline(AwakeMode mode, uint64_t start, std::optional<uint64_t> ends_at, ActivityProbes& probes);

  // One cycle at `now`: the reason the run ends, or none to go on.
  std::optional<AwakeEnd> cycle(uint64_t now);

 private:
  struct Reading {
    bool busy = false;
    bool quiet = true;
  };
  Reading read_downloads(uint64_t now);
  Reading read_load();

  AwakeMode mode_;
  uint64_t start_;
  std::optional<uint64_t> ends_at_;
  ActivityProbes& probes_;
  std::optional<uint64_t> last_bytes_;
  std::optional<CpuTicks> last_cpu_;
  uint64_t last_time_;
  bool seen_busy_ = false;
  std::optional<uint64_t> quiet_since_;
};

}  // namespace tw
