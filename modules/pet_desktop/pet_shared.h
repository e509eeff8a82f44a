// The record the pet module writes and the pet thread reads. Every field is a
// cell of its own, so a writer never waits on another field: flags and bytes
// are relaxed atomics, the nap, the alert and the form list each have a mutex.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/json.h"

namespace tw {

enum class PetMood : uint8_t { normal = 0, night = 1, disk_full = 2, busy = 3, asleep = 4 };
std::string_view mood_text(PetMood mood);

// "small" 0, "medium" 1, "large" 2, "xlarge" 3; anything else 1.
enum class PetSize : uint8_t { small = 0, medium = 1, large = 2, xlarge = 3 };
PetSize size_from_text(std::string_view text);
// The scale of a size byte: 0.75, 1.0, 1.25, 1.5; larger bytes give 1.0.
double size_factor(uint8_t size);

struct NapState {
  enum class Kind { awake, timed, endless } kind = Kind::awake;
  uint64_t ends_at = 0;  // seconds since 1970, for a timed nap

  static NapState awake() { return {}; }
  static NapState endless() { return {Kind::endless, 0}; }
  static NapState timed(uint64_t ends_at) { return {Kind::timed, ends_at}; }
  bool napping() const { return kind != Kind::awake; }
  bool operator==(const NapState&) const = default;
};

// The payload of "nap": {"active", "ends_at"} (null unless timed).
Json nap_payload(const NapState& nap);

// Wakes the pet thread when the module changed a cell or asks it to stop, so
// the thread can block while nothing shows instead of looking every pass.
class PetBell {
 public:
  void ring();
  // Returns once rung since the last wait, or after `period`; with no
  // period, only once rung.
  void wait(std::optional<std::chrono::nanoseconds> period);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool rung_ = false;
};

struct PetShared {
  // Rung by the module after each write below; not by the import and
  // download threads, whose reload flag waits for the next pass.
  PetBell bell;
  std::atomic<bool> stop{false};
  std::atomic<bool> active{false};
  std::atomic<bool> wander{true};
  std::atomic<bool> roam_screens{true};
  std::atomic<bool> focus{false};
  Guarded<NapState> nap;
  Guarded<std::optional<std::string>> alert;
  std::array<std::atomic<bool>, 4> map_flags{};  // away, busy, disk, night
  std::atomic<uint8_t> mood{0};
  Guarded<std::string> forms;
  std::atomic<uint8_t> size{1};
  std::atomic<bool> in_fullscreen{true};
  std::atomic<bool> react_pointer{true};
  std::atomic<bool> fade_under_pointer{true};
  std::atomic<bool> drag{true};
  // Shared further with the import and download threads.
  std::shared_ptr<std::atomic<bool>> reload = std::make_shared<std::atomic<bool>>(false);

  bool get(const std::atomic<bool>& flag) const { return flag.load(std::memory_order_relaxed); }
};

}  // namespace tw
