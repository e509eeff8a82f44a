#include "core/pool/work_pool.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>

namespace tw {

namespace {
// Worker stacks a little above oneTBB's default: a thread that waits for
// nested work may run other tasks of the pool on top of its own frames.
constexpr size_t kWorkerStack = 8u << 20;
}  // namespace

WorkPool& WorkPool::shared() {
  static tbb::global_control stack(tbb::global_control::thread_stack_size, kWorkerStack);
  static WorkPool pool(tbb::info::default_concurrency());
  return pool;
}

int WorkPool::disk_pool_threads(int cpus) { return std::max(2 * std::max(cpus, 1), 8); }

WorkPool& WorkPool::disk() {
  static const int threads = disk_pool_threads(tbb::info::default_concurrency());
  static tbb::global_control stack(tbb::global_control::thread_stack_size, kWorkerStack);
  // The shared pool keeps its own size beside it.
  static WorkPool pool(threads, std::max<size_t>(threads, tbb::global_control::active_value(
                                                              tbb::global_control::max_allowed_parallelism)));
  return pool;
}

WorkPool::WorkPool(int threads) : WorkPool(threads, 0) {}

WorkPool::WorkPool(int threads, size_t raise_to)
    : threads_(threads < 1 ? 1 : threads), raise_to_(raise_to), arena_(threads_) {}

}  // namespace tw
