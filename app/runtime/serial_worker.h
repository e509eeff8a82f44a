// One named thread that runs jobs in the order they were queued. The host
// steps of opening and closing the main window run here, so a slow module
// call that holds the host lock never freezes the windows, and a close that
// follows an open is applied after it. The menu's status lines are applied
// on one too, in the order their events came, with the once-a-minute
// countdowns of the timed ones as jobs due later.
#pragma once

#include <chrono>
#include <deque>
#include <map>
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
  // Queues the job once `delay` has passed; it runs after every job posted
  // before that.
  // Jobs not yet due when stop begins are dropped.
  void post_after(std::chrono::steady_clock::duration delay, Job job);
  // Waits until every job queued so far has run (not those still waiting
  // for their time).
  void drain();
  // Runs what is queued, then joins.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  void body(const StopSignal& signal);

  // Guarded by the worker's signal: the queue, the jobs waiting for their
  // time (in the order they fall due), whether a job runs, and whether stop
  // has begun.
  std::deque<Job> queue_;
  std::multimap<Clock::time_point, Job> later_;
  bool busy_ = false;
  bool stopping_ = false;
  Worker worker_;
};

}  // namespace tw
