// panic: the end of a thread that met a state it cannot go on from (a broken
// embedded manifest, a thread that could not be started where one must be).
// The hook (the crash recorder, once installed) sees it first; then a thread
// started by spawn_named ends quietly, and anywhere else the process exits
// with status 101.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace tw {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang before 15 cannot give libstdc++ its std::source_location (the fuzz
// builds use it); the same interface from the compiler's builtins, which in a
// default argument name the caller's place too.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), uint_least32_t line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    SourceLocation here;
    here.file_ = file;
    here.line_ = line;
    here.function_ = function;
    return here;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return 0; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
};
#endif

struct PanicInfo {
  std::string message;
  SourceLocation where;
  std::string thread;  // the thread's recorded name, empty when unnamed
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs a hook and returns the previous one, so hooks can chain.
PanicHook set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string message, SourceLocation where = SourceLocation::current());

// Thrown by panic inside a thread wrapper; only the wrapper catches it.
struct PanicUnwind {};

namespace internal {
// Set by the thread wrapper for the life of its thread.
void set_inside_thread_wrapper(bool inside);
}  // namespace internal

}  // namespace tw
