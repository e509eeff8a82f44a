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
      if (queue_.empty()) return false;
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      return true;
    };
    if (!signal.wait_until(take)) {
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
