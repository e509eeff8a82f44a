// The state behind "privacy.camera_mic": the open sessions (at most one per
// kind), the history of closed ones, and one cycle that turns what the
// probes see into sessions. The module runs `cycle` on its thread every two
// seconds; tests call it directly with a scripted clock.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "modules/privacy_camera_mic/capture_session.h"
#include "platform/media/capture_probes.h"

namespace tw {

class CameraMicMonitor {
 public:
  using Clock = std::function<int64_t()>;            // seconds since 1970
  using Emit = std::function<void(Json payload)>;    // the "state" event

  CameraMicMonitor(std::shared_ptr<const CaptureProbes> probes, Clock clock, std::filesystem::path history_path,
                   Emit emit, bool history, bool pet_alert);

  // Reads the history file when the history is kept; a missing, unreadable
  // or malformed file gives an empty history and is left as it is.
  void load_history();
  void cycle();

  // {"camera", "microphone", "pet_alert"}.
  Json state_payload() const;
  // Newest first.
  Json history_json() const;
  void set_pet_alert(bool on);  // emits "state" at once
  void set_history(bool on);    // off: empties it and removes the file
  void clear_history();

  const CaptureProbes& probes() const { return *probes_; }

 private:
  void write_history_locked();
  void remove_history_locked();

  std::shared_ptr<const CaptureProbes> probes_;
  Clock clock_;
  std::filesystem::path history_path_;
  Emit emit_;
  mutable std::mutex open_mutex_;
  std::vector<Session> open_;
  mutable std::mutex history_mutex_;
  std::vector<Session> history_;
  std::atomic<bool> history_on_;
  std::atomic<bool> pet_alert_;
};

// Seconds since 1970 from the system clock; 0 for a clock set before it.
int64_t unix_seconds_now();

}  // namespace tw
