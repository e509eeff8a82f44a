#include "app/runtime/serial_worker.h"

#include "core/panic.h"

namespace tw {

SerialWorker::SerialWorker(std::string name) {
  if (auto started = worker_.start(name, [this](const StopSignal& s) { body(s); }); !started.ok()) {
    panic("failed to spawn thread " + name + ": " + started.error());
  }
}

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::post(Job job) {
  worker_.signal().update([&] {
    if (!stopping_) queue_.push_back(std::move(job));
  });
}

void SerialWorker::post_after(Clock::duration delay, Job job) {
  worker_.signal().update([&] {
    if (!stopping_) later_.emplace(Clock::now() + delay, std::move(job));
  });
}

void SerialWorker::drain() {
  // The wait also ends when the worker has been stopped (nothing runs then).
  worker_.signal().wait_until([this] { return queue_.empty() && !busy_; });
}

void SerialWorker::stop() {
  worker_.signal().update([this] { stopping_ = true; });
  worker_.stop();
}

void SerialWorker::body(const StopSignal& signal) {
  for (;;) {
    Job job;
    auto take = [&] {
      // Jobs whose time has come join the queue, in the order they fell due.
      for (auto now = Clock::now(); !later_.empty() && later_.begin()->first <= now;) {
        queue_.push_back(std::move(later_.begin()->second));
        later_.erase(later_.begin());
      }
      if (queue_.empty()) return false;
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      return true;
    };
    auto next_due = [this] { return later_.empty() ? std::nullopt : std::optional(later_.begin()->first); };
    if (!signal.wait_until(take, next_due)) {
      // Stopping: what was queued before the stop still runs, in order.
      bool got = false;
      signal.update([&] { got = take(); });
      if (!got) return;
    }
    job();
    signal.update([this] { busy_ = false; });
  }
}

}  // namespace tw
