/*
 * Keeps one process-wide set of tray values and works out the whole minutes left until an end
 * time.
 */
#include "app/tray/tray_status.h"

#include <chrono>

namespace tw {

TrayStatus& tray_status() {
  static TrayStatus status;
  return status;
}

uint64_t minutes_left(uint64_t ends_at, uint64_t now) {
  uint64_t remaining = ends_at > now ? ends_at - now : 0;
  // 61 seconds give 1 + 1 = 2, and 60 give 1 + 0.
  return remaining / 60 + (remaining % 60 != 0);
}

uint64_t minutes_left(uint64_t ends_at) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return minutes_left(ends_at, secs < 0 ? 0 : static_cast<uint64_t>(secs));
}

}  // namespace tw
