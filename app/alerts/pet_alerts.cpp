#include "app/alerts/pet_alerts.h"

namespace tw {

std::optional<std::string> choose_alert(const AlertState& state, double now) {
  if (state.camera_mic) return state.camera_mic;
  if (state.new_until && now < *state.new_until) return kNewEmoji;
  if (state.awake) return kAwakeEmoji;
  return std::nullopt;
}

std::optional<std::string> camera_mic_emoji(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto alert = payload.find("pet_alert");
  if (alert == payload.end() || !alert->is_boolean() || !alert->get<bool>()) return std::nullopt;
  auto in_use = [&](const char* key) {
    auto it = payload.find(key);
    return it != payload.end() && !it->is_null();
  };
  if (in_use("camera")) return kCameraEmoji;
  if (in_use("microphone")) return kMicrophoneEmoji;
  return std::nullopt;
}

void PetAlerts::refresh() {
  // The choice is made only once the host lock is held, so two refreshes
  // that reach the pet out of order still leave it with the latest state.
  env_.spawn([this] {
    env_.deliver([this] {
      std::lock_guard lock(mutex_);
      return choose_alert(state_, env_.now());
    });
  });
}

void PetAlerts::camera_mic(const Json& payload) {
  std::optional<std::string> emoji = camera_mic_emoji(payload);
  if (emoji) env_.count("alert.camera_mic");
  {
    std::lock_guard lock(mutex_);
    state_.camera_mic = emoji;
  }
  refresh();
}

void PetAlerts::startup_new(bool pet_alert) {
  if (!pet_alert) return;
  env_.count("alert.startup_item");
  {
    std::lock_guard lock(mutex_);
    state_.new_until = env_.now() + kNewBadgeSeconds;
  }
  refresh();
  // One second beyond the window, so the badge's end has passed when it looks.
  env_.later(kNewBadgeSeconds + 1, [this] { refresh(); });
}

void PetAlerts::startup_acknowledged() {
  {
    std::lock_guard lock(mutex_);
    state_.new_until.reset();
  }
  refresh();
}

void PetAlerts::awake(bool on) {
  {
    std::lock_guard lock(mutex_);
    state_.awake = on;
  }
  refresh();
}

}  // namespace tw
