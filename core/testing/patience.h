// How long a test waits for something it expects before it calls it a hang.
// Generous on purpose: on a loaded machine, and more so in a sanitizer build,
// what takes milliseconds on a quiet one can take many seconds; a test that
// passes never waits it out, so only a real hang pays for the length.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tw::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Polls `done` until it holds or kPatience is out; for state that only a
// lock guards and no condition variable announces.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tw::testing
