// The shared work pool: one oneTBB arena for the whole process, sized to the
// CPUs this process may run on (its affinity mask), on which content hashing
// and signature checks run their parallel work; directory walks run on the
// disk pool beside it, which keeps more reads in flight. Work submitted
// from several threads at once shares the same worker threads, so two jobs
// never oversubscribe the machine.
//
//   tw::WorkPool::shared().run([&] {
//     tbb::parallel_for(size_t{0}, items.size(), [&](size_t i) { hash(items[i]); });
//   });
//
// The thread that calls run() joins the arena and helps until its work is
// done; run() returns when everything submitted inside it has finished.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

namespace tw {

class WorkPool {
 public:
  // The process-wide pool, created on first use.
  static WorkPool& shared();
  // The process-wide pool for work that mostly waits on the disk (directory
  // walks): a walk of folders that are not in the page cache is bound by the
  // reads in flight, not by the CPUs, so this pool keeps more threads than
  // there are CPUs (disk_pool_threads). On warm folders the extra threads
  // only take turns.
  static WorkPool& disk();
  // The disk pool's size for a process that may run on `cpus` CPUs.
  static int disk_pool_threads(int cpus);

  explicit WorkPool(int threads);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs `work` inside the arena, where tbb::parallel_for, tbb::task_group
  // and the other oneTBB algorithms use the pool's threads.
  template <class F>
  decltype(auto) run(F&& work) {
    // oneTBB gives all arenas together no more workers than there are CPUs
    // unless told otherwise. The disk pool says otherwise only while it
    // runs: raised for good, the surplus workers would stay and spin beside
    // the next CPU-bound work (hashing) long after the walk.
    std::optional<tbb::global_control> raised;
    if (raise_to_ > 0) raised.emplace(tbb::global_control::max_allowed_parallelism, raise_to_);
    return arena_.execute(std::forward<F>(work));
  }

  int concurrency() const { return threads_; }

 private:
  WorkPool(int threads, size_t raise_to);

  int threads_;
  size_t raise_to_ = 0;  // the workers all arenas may have while this pool runs; 0: left as it is
  tbb::task_arena arena_;
};

}  // namespace tw
