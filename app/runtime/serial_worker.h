// One named thread that runs jobs in the order they were queued. The host
// steps of opening and closing the main window run here, so a slow module
// call that holds the host lock never freezes the windows, and a close that
// follows an open is applied after it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/module.h"

namespace tw {

class SerialWorker {
 public:
  explicit SerialWorker(std::string name);
  ~SerialWorker();
  void post(Job job);
  // Waits until every job queued so far has run.
  void drain();
  // Runs what is queued, then joins.
  void stop();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tw
