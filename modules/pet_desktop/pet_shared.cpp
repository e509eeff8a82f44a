/*
 * Turns moods, size names, size bytes and naps into the values other code works with, and
 * implements the bell, whose flag under the mutex keeps a ring that comes before the wait.
 */
#include "modules/pet_desktop/pet_shared.h"

namespace tw {

std::string_view mood_text(PetMood mood) {
  switch (mood) {
    case PetMood::normal: return "normal";
    case PetMood::night: return "night";
    case PetMood::disk_full: return "disk_full";
    case PetMood::busy: return "busy";
    case PetMood::asleep: return "asleep";
  }
  return "normal";
}

PetSize size_from_text(std::string_view text) {
  if (text == "small") return PetSize::small;
  if (text == "large") return PetSize::large;
  if (text == "xlarge") return PetSize::xlarge;
  return PetSize::medium;
}

double size_factor(uint8_t size) {
  switch (size) {
    case 0: return 0.75;
    case 2: return 1.25;
    case 3: return 1.5;
    default: return 1.0;
  }
}

void PetBell::ring() {
  {
    std::lock_guard lock(mutex_);
    rung_ = true;
  }
  wake_.notify_all();
}

void PetBell::wait(std::optional<std::chrono::nanoseconds> period) {
  std::unique_lock lock(mutex_);
  if (period) {
    // The predicate is tested before blocking, so an earlier ring returns at once and a spurious
    // wake-up goes back to waiting.
    wake_.wait_for(lock, *period, [&] { return rung_; });
  } else {
    wake_.wait(lock, [&] { return rung_; });
  }
  // Several rings before this point merge into one wake-up, because the flag does not count them.
  rung_ = false;
}

Json nap_payload(const NapState& nap) {
  Json payload = Json::object();
  payload["active"] = nap.napping();
  payload["ends_at"] = nap.kind == NapState::Kind::timed ? Json(nap.ends_at) : Json(nullptr);
  return payload;
}

}  // namespace tw
