// One named thread that runs jobs in the order they were queued. The host
// steps of opening and closing the main window run here, so a slow module
// call that holds the host lock never freezes the windows, and a close that
// follows an open is applied after it.
#pragma once

#include <deque>
#include <string>

#include "core/module.h"
#include "core/thread.h"

namespace tw {

class SerialWorker {
 public:
  explicit SerialWorker(std::string name);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues the job; dropped once stop has begun.
  void post(Job job);
  // Waits until every job queued so far has run.
  void drain();
  // Runs what is queued, then joins.
  void stop();

 private:
  void body(const StopSignal& signal);

  // Guarded by the worker's signal: the queue, whether a job runs, and
  // whether stop has begun.
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  Worker worker_;
};

}  // namespace tw
