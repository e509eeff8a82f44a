// Named threads. Every thread the system starts has a name (shown by the
// debugger and recorded in crash records); the owner joins it or detaches it
// on purpose.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "core/panic.h"
#include "core/result.h"

namespace tw {

// The name given to the calling thread by spawn_named or set_thread_name;
// "main" on the main thread once it has been named, empty when unnamed.
const std::string& current_thread_name();
void set_thread_name(std::string name);

// Starts a thread that names itself first; a panic inside it ends only
// that thread. Fails with the system's text when
// the thread cannot be started (never throws).
template <class F>
Result<std::thread, std::string> spawn_named(std::string name, F&& body) {
  try {
    return std::thread([name = std::move(name), body = std::forward<F>(body)]() mutable {
      set_thread_name(std::move(name));
      internal::set_inside_thread_wrapper(true);
      try {
        body();
      } catch (const PanicUnwind&) {
        // The panic was recorded and reported; the thread just ends.
      }
    });
  } catch (const std::system_error& e) {
    return Err{std::string(e.code().message())};
  }
}

}  // namespace tw
