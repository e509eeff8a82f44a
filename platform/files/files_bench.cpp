// is_protected_path runs for every node a disk scan lists: it must stay
// under a microsecond.
#include <benchmark/benchmark.h>

#include "platform/files/files.h"

namespace {

// Passed in by the first three benchmarks, so that they do not time the lookup of the home folder.
const std::optional<std::string> kHome = "/home/someone";

// No rule matches this path, so the call runs through them all, down to the scan for application
// bundles.
void BM_ProtectedTypical(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tw::is_protected_path("/home/someone/Projects/tidewell/build/core/libtw_core.a", kHome));
  }
}
BENCHMARK(BM_ProtectedTypical);

// Resolves to /home/someone/Music, which the home rules protect.
void BM_ProtectedWithDots(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tw::is_protected_path("/home/someone/x/../Documents/./a/../../Music/", kHome));
  }
}
BENCHMARK(BM_ProtectedWithDots);

void BM_ProtectedSystemRoot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tw::is_protected_path("/usr/share/doc/x", kHome));
}
BENCHMARK(BM_ProtectedSystemRoot);

// The overload without a home calls home_dir each time, and that cost is included.
void BM_ProtectedHomeFromEnvironment(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tw::is_protected_path("/home/someone/Projects/tidewell/build/core/libtw_core.a"));
  }
}
BENCHMARK(BM_ProtectedHomeFromEnvironment);

}  // namespace
