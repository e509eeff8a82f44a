#include "core/pool/work_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_group.h>

namespace tw {
namespace {

// Two callers submit at once; both finish and every item is seen once.
TEST(WorkPool, ConcurrentCallersShareThePool) {
  auto& pool = WorkPool::shared();
  EXPECT_GE(pool.concurrency(), 1);
  std::vector<std::atomic<int>> seen(20000);
  auto job = [&](size_t from, size_t to) {
    pool.run([&] {
      tbb::parallel_for(from, to, [&](size_t i) { seen[i].fetch_add(1); });
    });
  };
  std::thread a(job, 0, 10000), b(job, 10000, 20000);
  a.join();
  b.join();
  for (auto& s : seen) ASSERT_EQ(s.load(), 1);
}

// A cold walk waits on reads: the disk pool must really run more tasks at
// once than there are CPUs (oneTBB would otherwise cap its workers at the
// CPU count). Run under `taskset -c 0,1` this still sees eight at once.
TEST(WorkPool, TheDiskPoolKeepsMoreTasksRunningThanThereAreCpus) {
  EXPECT_EQ(WorkPool::disk_pool_threads(1), 8);
  EXPECT_EQ(WorkPool::disk_pool_threads(2), 8);
  EXPECT_EQ(WorkPool::disk_pool_threads(8), 16);
  auto& pool = WorkPool::disk();
  const int want = WorkPool::disk_pool_threads(tbb::info::default_concurrency());
  ASSERT_EQ(pool.concurrency(), want);
  // Every task waits until all have started (as reads wait on the disk);
  // with fewer threads they could not all start, and the wait times out.
  std::mutex lock;
  std::condition_variable all_in;
  int started = 0;
  std::atomic<int> timed_out{0};
  pool.run([&] {
    tbb::task_group group;
    for (int i = 0; i < want; ++i) {
      group.run([&] {
        std::unique_lock g(lock);
        ++started;
        all_in.notify_all();
        if (!all_in.wait_for(g, std::chrono::seconds(20), [&] { return started == want; })) timed_out.fetch_add(1);
      });
    }
    group.wait();
  });
  EXPECT_EQ(timed_out.load(), 0);
  EXPECT_EQ(started, want);
}

// The disk pool's extra workers are allowed only while it runs: afterwards
// the process is back to its own limit, so no surplus worker spins beside
// the CPU-bound work that follows a walk.
TEST(WorkPool, TheDiskPoolRaisesTheWorkerLimitOnlyWhileItRuns) {
  using tbb::global_control;
  const size_t before = global_control::active_value(global_control::max_allowed_parallelism);
  auto& pool = WorkPool::disk();
  size_t inside = pool.run([] { return global_control::active_value(global_control::max_allowed_parallelism); });
  EXPECT_GE(inside, static_cast<size_t>(pool.concurrency()));
  EXPECT_EQ(global_control::active_value(global_control::max_allowed_parallelism), before);
  EXPECT_LT(before, static_cast<size_t>(pool.concurrency()));
}

// Nested fork-join inside the pool returns its value to the caller.
TEST(WorkPool, RunReturnsTheWorkValue) {
  int sum = WorkPool::shared().run([] {
    std::atomic<int> total{0};
    tbb::task_group g;
    for (int i = 1; i <= 100; ++i) g.run([&, i] { total += i; });
    g.wait();
    return total.load();
  });
  EXPECT_EQ(sum, 5050);
}

}  // namespace
}  // namespace tw
