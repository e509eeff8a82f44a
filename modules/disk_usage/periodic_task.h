// Runs a callback on a named thread of its own at once and then every period,
// until stopped; stop wakes the thread at once and joins it. The disk module's
// progress events use it. When the thread cannot be started the callback
// simply never runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tw {

class PeriodicTask {
 public:
  PeriodicTask(std::string name, std::chrono::milliseconds period, std::function<void()> tick);
  ~PeriodicTask() { stop(); }
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Ends the loop and waits for the thread; a tick under way finishes first.
  void stop();

 private:
  void loop();

  std::chrono::milliseconds period_;
  std::function<void()> tick_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace tw
