#include "core/thread.h"

#include <pthread.h>
#include <unistd.h>

namespace tw {

namespace {
thread_local std::string t_name;
}

const std::string& current_thread_name() { return t_name; }

void set_thread_name(std::string name) {
  // The main thread's kernel name is the process's own (what ps, top, pgrep
  // and system monitors show), so it keeps it; crash records still get ours.
  // The kernel keeps at most 15 bytes of a thread's name.
  if (gettid() != getpid()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  t_name = std::move(name);
}

bool StopSignal::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool StopSignal::wait_for(std::chrono::nanoseconds period) const {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, period, [&] { return stop_; });
}

void StopSignal::request_stop() {
  update([this] { stop_ = true; });
}

void StopSignal::reset() {
  std::lock_guard lock(mutex_);
  stop_ = false;
}

Result<void, std::string> Worker::start(std::string name, std::function<void(const StopSignal&)> body) {
  stop();
  signal_.reset();
  thread_ = TW_TRY(spawn_named(std::move(name), [this, body = std::move(body)] { body(signal_); }));
  return {};
}

void Worker::stop() {
  if (!thread_.joinable()) return;
  signal_.request_stop();
  thread_.join();
}

Result<void, std::string> start_periodic(Worker& worker, std::string name, std::chrono::nanoseconds period,
                                         std::function<void()> tick) {
  return worker.start(std::move(name), [period, tick = std::move(tick)](const StopSignal& signal) {
    do {
      tick();
    } while (!signal.wait_for(period));
  });
}

}  // namespace tw
