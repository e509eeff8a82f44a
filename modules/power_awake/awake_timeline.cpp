/*
 * Decides cycle by cycle whether a keep-awake run is over, and why. The constructor takes a first
 * counter sample; each later cycle compares a new sample with the one before and reads the
 * difference as busy, quiet or neither. Those readings drive two stages: waiting for a first busy
 * cycle, then timing an unbroken quiet spell. The state has no lock, so the cycles of a run belong
 * on one thread, in time order.
 */
#include "modules/power_awake/awake_timeline.h"

#include <algorithm>

namespace tw {

namespace {

// A clock set back gives 0 instead of wrapping to a huge unsigned span that would end the run at
// once.
uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

std::string_view end_name(AwakeEnd end) {
  switch (end) {
    case AwakeEnd::done: return "done";
    case AwakeEnd::limit: return "limit";
    case AwakeEnd::stopped: return "stopped";
  }
  return "stopped";
}

uint64_t minutes_end(uint64_t start, uint32_t minutes) {
  // Capped before the multiplication: 5000 minutes become 1440, so 86400 seconds.
  uint64_t secs = minutes == 0 ? 60 : uint64_t{std::min<uint32_t>(minutes, 1440)} * 60;
  return start + secs;
}

AwakeTimeline::AwakeTimeline(AwakeMode mode, uint64_t start, std::optional<uint64_t> ends_at,
                             ActivityProbes& probes)
    : mode_(mode), start_(start), ends_at_(ends_at), probes_(probes), last_time_(start) {
  if (mode_.kind == AwakeMode::Kind::downloads) last_bytes_ = probes_.received_bytes();
  if (mode_.kind == AwakeMode::Kind::idle) last_cpu_ = probes_.cpu_ticks();
}

AwakeTimeline::Reading AwakeTimeline::read_downloads(uint64_t now) {
  Reading r;
  auto bytes = probes_.received_bytes();
  // Without two samples the reading keeps its defaults, not busy but quiet, so missing counters
  // cannot keep a run alive until the limit.
  if (bytes && last_bytes_) {
    uint64_t grown = *bytes > *last_bytes_ ? *bytes - *last_bytes_ : 0;
    // The divisor is at least 1, for two cycles within the same second. 1500000 bytes in 5 s are
    // 300000 per second, busy; 200000 bytes are 40000, quiet; 500000 are 100000, neither.
    uint64_t rate = grown / std::max<uint64_t>(1, since(now, last_time_));
    r.busy = rate >= kBusyBytesPerSec;
    r.quiet = rate < kQuietBytesPerSec;
  }
  last_bytes_ = bytes;
  return r;
}

AwakeTimeline::Reading AwakeTimeline::read_load() {
  Reading r;
  auto cpu = probes_.cpu_ticks();
  if (cpu && last_cpu_ && cpu->total > last_cpu_->total) {
    uint64_t busy = cpu->busy > last_cpu_->busy ? cpu->busy - last_cpu_->busy : 0;
    double load = static_cast<double>(busy) / static_cast<double>(cpu->total - last_cpu_->total);
    r.busy = load >= kBusyLoad;
    r.quiet = load < kQuietLoad;
  }
  last_cpu_ = cpu;
  return r;
}

std::optional<AwakeEnd> AwakeTimeline::cycle(uint64_t now) {
  if (since(now, start_) > kAwakeLimitSecs) return AwakeEnd::limit;
  Reading r;
  switch (mode_.kind) {
    case AwakeMode::Kind::minutes:
      if (ends_at_ && now >= *ends_at_) return AwakeEnd::done;
      return std::nullopt;
    case AwakeMode::Kind::forever:
      return std::nullopt;
    case AwakeMode::Kind::downloads:
      r = read_downloads(now);
      break;
    case AwakeMode::Kind::idle:
      r = read_load();
      break;
  }
  // Moved on only after read_downloads has used the previous cycle's time.
  last_time_ = now;

  if (r.busy) seen_busy_ = true;
  if (!seen_busy_) {
    if (since(now, start_) > kNothingBusySecs) return AwakeEnd::done;
    return std::nullopt;
  }
  // A load of 0.2 is neither busy nor quiet, yet it breaks the spell, which then has to start
  // over.
  if (!r.quiet) {
    quiet_since_.reset();
  } else if (!quiet_since_) {
    quiet_since_ = now;
  } else if (since(now, *quiet_since_) > kQuietSpellSecs) {
    return AwakeEnd::done;
  }
  return std::nullopt;
}

}  // namespace tw
