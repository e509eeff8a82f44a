#include "app/runtime/serial_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace tw {
namespace {

using namespace std::chrono_literals;

struct Ran {
  std::mutex m;
  std::vector<std::string> names;
  Job note(std::string name) {
    return [this, name] {
      std::lock_guard l(m);
      names.push_back(name);
    };
  }
};

// A job that falls due runs after the jobs queued before it did, and jobs
// that wait for their time run in the order they fall due, not as posted.
TEST(SerialWorker, JobsDueLaterRunInTurnWithTheQueue) {
  Ran ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> done;
  SerialWorker w("test-serial");
  w.post([released] { released.wait(); });
  w.post(ran.note("a"));
  w.post_after(50ms, ran.note("second due"));
  w.post_after(0ms, ran.note("first due"));
  w.post_after(100ms, [&] {
    ran.note("last")();
    done.set_value();
  });
  release.set_value();
  done.get_future().wait();
  EXPECT_EQ(ran.names, (std::vector<std::string>{"a", "first due", "second due", "last"}));
}

// Stop runs what is queued and drops what is not due yet, without waiting
// for it.
TEST(SerialWorker, StopDropsJobsNotYetDue) {
  Ran ran;
  SerialWorker w("test-serial");
  w.post(ran.note("queued"));
  w.post_after(1h, ran.note("an hour on"));
  w.stop();
  w.post(ran.note("after stop"));
  EXPECT_EQ(ran.names, (std::vector<std::string>{"queued"}));
}

}  // namespace
}  // namespace tw
