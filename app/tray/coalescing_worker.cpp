#include "app/tray/coalescing_worker.h"

#include "core/panic.h"
#include "core/thread.h"

namespace tw {

CoalescingWorker::CoalescingWorker(std::string name, std::function<void()> work) : work_(std::move(work)) {
  auto t = spawn_named(name, [this] { loop(); });
  if (!t) panic("failed to spawn thread " + name + ": " + t.error());
  thread_ = std::move(t).value();
}

CoalescingWorker::~CoalescingWorker() { stop(); }

void CoalescingWorker::request() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();
}

void CoalescingWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CoalescingWorker::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    pending_ = false;
    lock.unlock();
    work_();
    lock.lock();
  }
}

}  // namespace tw
