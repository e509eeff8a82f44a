#include "core/pool/work_pool.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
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
