// How long a streaming run takes to end after its stop flag is set while the
// child is silent (the search tool's runner needs well under 150 ms), and the
// cost of one short run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "platform/process/process.h"

namespace {

void BM_StopLatency(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point set_at;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      set_at = std::chrono::steady_clock::now();
      stop = true;
    });
    state.PauseTiming();
    auto r = tw::run_process_streaming({.program = "/bin/sleep", .args = {"30"}}, [](std::string_view) { return true; }, stop);
    auto ended = std::chrono::steady_clock::now();
    setter.join();
    state.ResumeTiming();
    benchmark::DoNotOptimize(r);
    state.SetIterationTime(std::chrono::duration<double>(ended - set_at).count());
  }
}
BENCHMARK(BM_StopLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RunTrue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tw::run_process({.program = "/bin/true"}));
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
