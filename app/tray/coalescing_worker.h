// A named thread that runs one job on request, folding requests that arrive
// while it works into a single further run. Every request is followed by a
// run that starts after it, so the last state requested is the one that wins.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
  void stop();

 private:
  void loop();

  std::function<void()> work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tw
