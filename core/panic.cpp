/*
 * Ends a thread that cannot go on. The shared hook is copied and run, the message goes to stderr,
 * then the thread throws or the process exits. Throwing needs the thread's own wrapper flag and a
 * name other than "main".
 */
#include "core/panic.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/thread.h"

namespace tw {

namespace {
std::mutex g_hook_mutex;
PanicHook g_hook;
thread_local bool t_inside_wrapper = false;
}  // namespace

namespace internal {
void set_inside_thread_wrapper(bool inside) { t_inside_wrapper = inside; }
}  // namespace internal

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mutex);
  PanicHook old = std::move(g_hook);
  g_hook = std::move(hook);
  return old;
}

void panic(std::string message, SourceLocation where) {
  PanicInfo info{std::move(message), where, current_thread_name()};
  PanicHook hook;
  {
    // Copied so that the hook runs unlocked: one that calls set_panic_hook would otherwise lock
    // this mutex twice.
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(info);
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:\n%s\n",
               info.thread.empty() ? "<unnamed>" : info.thread.c_str(), where.file_name(),
               static_cast<unsigned>(where.line()), info.message.c_str());
  if (t_inside_wrapper && info.thread != "main") throw PanicUnwind{};
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace tw
