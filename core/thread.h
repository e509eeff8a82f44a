// Named threads. Every thread the system starts has a name (shown by the
// debugger and recorded in crash records); the owner joins it or detaches it
// on purpose.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/panic.h"
#include "core/result.h"

namespace tw {

// The name given to the calling thread by spawn_named or set_thread_name;
// "main" on the main thread once it has been named, empty when unnamed. The
// system sees the name too, except on the process's main thread, which keeps
// the program's name.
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

// What a worker's body watches: whether its owner asked it to stop, and a
// lock and wake-up it can share with its owner for any state they exchange
// (a queue, a "work is due" flag). A wait ends early when stop is asked.
class StopSignal {
 public:
  bool stopped() const;
  // Sleeps up to `period`; true when stop was asked before or during it.
  bool wait_for(std::chrono::nanoseconds period) const;
  // Waits until `ready()` holds (checked under the signal's lock) or stop is
  // asked; true when ready, false when stopped.
  template <class P>
  bool wait_until(P ready) const {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stop_ || ready(); });
    return !stop_;
  }
  // As above, but a wait also ends at `deadline()` (re-read at each wake;
  // none waits without end), so `ready()` can hold by the clock alone.
  template <class P, class D>
  bool wait_until(P ready, D deadline) const {
    std::unique_lock lock(mutex_);
    while (!stop_ && !ready()) {
      std::optional<std::chrono::steady_clock::time_point> until = deadline();
      if (until) wake_.wait_until(lock, *until);
      else wake_.wait(lock);
    }
    return !stop_;
  }
  // Runs `change` under the signal's lock, then wakes the body.
  template <class F>
  void update(F change) const {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    wake_.notify_all();
  }
  void request_stop();
  void reset();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool stop_ = false;
};

// One named thread with a stop signal, owned by whoever holds the Worker:
// stop() (or the destructor) asks the body to end and joins it. The body
// must return soon after `signal.stopped()` turns true.
class Worker {
 public:
  Worker() = default;
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts `body` on a thread named `name`. A worker that is still running is
  // stopped first. Fails with the system's text when no thread can start.
  Result<void, std::string> start(std::string name, std::function<void(const StopSignal&)> body);
  // Asks the body to stop and waits for it. Idempotent; never called from
  // the worker's own thread (that would wait for itself).
  void stop();
  bool running() const { return thread_.joinable(); }
  // The signal the body sees, for owners that share state through it.
  const StopSignal& signal() const { return signal_; }

 private:
  StopSignal signal_;
  std::thread thread_;
};

// Runs `tick` at once and then every `period` until the worker is stopped;
// stop wakes the sleep at once, a tick under way finishes first.
Result<void, std::string> start_periodic(Worker& worker, std::string name, std::chrono::nanoseconds period,
                                         std::function<void()> tick);

}  // namespace tw
