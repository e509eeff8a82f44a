// Serialises the writers of "crashes.jsonl": the panic hook, the fatal-signal
// path and the clear operation. Usable from a signal handler (an atomic and
// nanosleep, nothing else). A writer waits at most two seconds and then goes
// on without it: a lost race costs at most one record, a wait without end
// would hide the crash. A thread that already holds it (a fault inside its
// own write) goes on at once.
#pragma once

#include <atomic>
#include <ctime>
#include <sys/types.h>
#include <unistd.h>

namespace tw::internal {

class CrashWriterLock {
 public:
  CrashWriterLock() {
    pid_t me = ::gettid();
    if (owner().load() == me) return;
    for (int i = 0; i < 2000; ++i) {
      pid_t expected = 0;
      if (owner().compare_exchange_strong(expected, me)) {
        held_ = true;
        return;
      }
      timespec ms{0, 1000000};
      ::nanosleep(&ms, nullptr);
    }
  }
  ~CrashWriterLock() {
    if (held_) owner().store(0);
  }
  CrashWriterLock(const CrashWriterLock&) = delete;
  CrashWriterLock& operator=(const CrashWriterLock&) = delete;

 private:
  static std::atomic<pid_t>& owner() {
    static std::atomic<pid_t> tid{0};
    static_assert(std::atomic<pid_t>::is_always_lock_free);
    return tid;
  }
  bool held_ = false;
};

}  // namespace tw::internal
