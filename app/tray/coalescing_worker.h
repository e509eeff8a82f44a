// A named thread that runs one job on request, folding requests that arrive
// while it works into a single further run. Every request is followed by a
// run that starts after it, so the last state requested is the one that wins.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/thread.h"

namespace tw {

class CoalescingWorker {
 public:
  CoalescingWorker(std::string name, std::function<void()> work);
  ~CoalescingWorker();
  CoalescingWorker(const CoalescingWorker&) = delete;
  CoalescingWorker& operator=(const CoalescingWorker&) = delete;

  // Returns at once.
  void request();
  // Lets a running job finish, drops what is pending and joins the thread.
  // Called from the job itself, it only keeps further runs from starting.
  void stop();

 private:
  void body(const StopSignal& signal);

  std::function<void()> work_;
  // Guarded by the worker's signal.
  bool pending_ = false;
  bool stopping_ = false;
  std::atomic<std::thread::id> body_thread_{};
  Worker worker_;
};

}  // namespace tw
