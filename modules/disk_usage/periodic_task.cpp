/*
 * Runs the callback on its own thread, alternating a tick with a wait that stop() can cut short.
 */
#include "modules/disk_usage/periodic_task.h"

#include "core/thread.h"

namespace tw {

PeriodicTask::PeriodicTask(std::string name, std::chrono::milliseconds period, std::function<void()> tick)
    : period_(period), tick_(std::move(tick)) {
  auto t = spawn_named(std::move(name), [this] { loop(); });
  if (t.ok()) thread_ = std::move(t).value();
}

void PeriodicTask::stop() {
  {
    std::lock_guard lock(lock_);
    done_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PeriodicTask::loop() {
  std::unique_lock lock(lock_);
  while (!done_) {
    // The tick runs unlocked so stop() can set done_ meanwhile; the wait's predicate then sees it,
    // even though the notification came earlier.
    lock.unlock();
    tick_();
    lock.lock();
    wake_.wait_for(lock, period_, [this] { return done_; });
  }
}

}  // namespace tw
