#include "app/tray/coalescing_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/testing/patience.h"

namespace tw {
namespace {

TEST(CoalescingWorker, RequestsDuringARunFoldIntoOneMoreRun) {
  std::atomic<int> runs{0};
  std::atomic<int> seen{0};  // the value each run read
  std::atomic<int> value{0};
  std::promise<void> first_started;
  std::promise<void> release;
  auto release_f = release.get_future().share();
  bool first = true;
  CoalescingWorker w("test-worker", [&] {
    if (first) {
      first = false;
      first_started.set_value();
      release_f.wait();
    }
    seen = value.load();
    ++runs;
  });
  w.request();
  first_started.get_future().wait();
  for (int i = 1; i <= 5; ++i) {
    value = i;
    w.request();
  }
  release.set_value();
  ASSERT_TRUE(tw::testing::eventually([&] { return runs >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a third run, which must not come
  w.stop();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(seen, 5);  // the last state requested won
}

TEST(CoalescingWorker, StopWithoutRequestsReturns) {
  int runs = 0;
  CoalescingWorker w("test-worker", [&] { ++runs; });
  w.stop();
  w.request();  // after stop: never runs
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace tw
