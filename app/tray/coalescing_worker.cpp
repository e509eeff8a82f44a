/*
 * Requests only raise a flag under the worker's signal. The thread's loop waits for it and runs
 * the job outside the wait, so five requests during one run leave one flag and cause one more run.
 */
#include "app/tray/coalescing_worker.h"

#include "core/panic.h"

namespace tw {

CoalescingWorker::CoalescingWorker(std::string name, std::function<void()> work) : work_(std::move(work)) {
  if (auto started = worker_.start(name, [this](const StopSignal& s) { body(s); }); !started.ok()) {
    panic("failed to spawn thread " + name + ": " + started.error());
  }
}

CoalescingWorker::~CoalescingWorker() { stop(); }

void CoalescingWorker::request() {
  worker_.signal().update([this] { pending_ = true; });
}

void CoalescingWorker::stop() {
  if (body_thread_.load() == std::this_thread::get_id()) {
    // The job cannot wait for itself; the loop ends once it returns.
    worker_.signal().update([this] { stopping_ = true; });
    return;
  }
  worker_.stop();
}

void CoalescingWorker::body(const StopSignal& signal) {
  body_thread_ = std::this_thread::get_id();
  for (;;) {
    bool run = false;
    // Stopping is tested first, so a pending request is dropped. Clearing the flag before the job
    // starts keeps a request made during it.
    auto woken = [&] {
      if (stopping_) return true;
      if (!pending_) return false;
      pending_ = false;
      run = true;
      return true;
    };
    if (!signal.wait_until(woken) || !run) return;
    work_();
  }
}

}  // namespace tw
