// The one emoji the desktop pet's alert bubble shows, by priority: the camera
// or microphone while in use (when their module asked for a pet alert), "🆕"
// for 300 seconds after new startup items, "☕" while keep-awake is on, else
// nothing. The module reactions write the alert state; every change hands the
// pet a fresh choice.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace tw {

inline const std::string kCameraEmoji = "\U0001F4F7";
inline const std::string kMicrophoneEmoji = "\U0001F399\uFE0F";
inline const std::string kNewEmoji = "\U0001F195";
inline const std::string kAwakeEmoji = "\u2615";

struct AlertState {
  std::optional<double> new_until;  // monotonic seconds
  std::optional<std::string> camera_mic;
  bool awake = false;
};

// The emoji for the state at `now` (monotonic seconds).
std::optional<std::string> choose_alert(const AlertState& state, double now);

// The camera or microphone emoji of a "privacy.camera_mic" "state" payload:
// only when its "pet_alert" is exactly true; the camera before the microphone.
std::optional<std::string> camera_mic_emoji(const Json& payload);

class PetAlerts {
 public:
  struct Env {
    // Seconds on the monotonic clock.
    std::function<double()> now;
    // Runs `job` on a new thread.
    std::function<void(std::function<void()> job)> spawn;
    // Runs `job` on a new thread after `seconds`.
    std::function<void(double seconds, std::function<void()> job)> later;
    // Takes the host lock, asks `choose` for the emoji and hands it to the
    // pet, all under that lock.
    std::function<void(const std::function<std::optional<std::string>()>& choose)> deliver;
    std::function<void(std::string_view key)> count;
  };

  static constexpr double kNewBadgeSeconds = 300;

  explicit PetAlerts(Env env) : env_(std::move(env)) {}

  void camera_mic(const Json& payload);
  void startup_new(bool pet_alert);
  void startup_acknowledged();
  void awake(bool on);

  // Hands the pet the current choice, on a new thread.
  void refresh();

 private:
  Env env_;
  std::mutex mutex_;
  AlertState state_;
};

}  // namespace tw
