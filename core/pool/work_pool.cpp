#include "core/pool/work_pool.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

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

WorkPool::WorkPool(int threads) : threads_(threads < 1 ? 1 : threads), arena_(threads_) {}

}  // namespace tw
