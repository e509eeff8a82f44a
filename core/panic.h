// panic: the end of a thread that met a state it cannot go on from (a broken
// embedded manifest, a thread that could not be started where one must be).
// The hook (the crash recorder, once installed) sees it first; then a thread
// started by spawn_named ends quietly, and anywhere else the process exits
// with status 101.
#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace tw {

struct PanicInfo {
  std::string message;
  std::source_location where;
  std::string thread;  // the thread's recorded name, empty when unnamed
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs a hook and returns the previous one, so hooks can chain.
PanicHook set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Thrown by panic inside a thread wrapper; only the wrapper catches it.
struct PanicUnwind {};

namespace internal {
// Set by the thread wrapper for the life of its thread.
void set_inside_thread_wrapper(bool inside);
}  // namespace internal

}  // namespace tw
