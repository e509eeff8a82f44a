// usage_count is called on hot paths (every module call, pet minutes); it
// must stay far below a microsecond when nobody else holds the lock.
#include <benchmark/benchmark.h>

#include "core/usage/usage_store.h"

namespace {

void BM_UsageCountKnownKey(benchmark::State& state) {
  tw::UsageStore store;
  store.set_enabled(true, "/nonexistent/ping.json");
  for (int i = 0; i < 299; ++i) store.count("bench.key" + std::to_string(i), 1);
  for (auto _ : state) store.count("disk.usage.children", 1);
}
BENCHMARK(BM_UsageCountKnownKey);

void BM_UsageCountOff(benchmark::State& state) {
  tw::UsageStore store;
  for (auto _ : state) store.count("disk.usage.children", 1);
}
BENCHMARK(BM_UsageCountOff);

void BM_UsageCountInvalidKey(benchmark::State& state) {
  tw::UsageStore store;
  store.set_enabled(true, "/nonexistent/ping.json");
  for (auto _ : state) store.count("Disk.Usage", 1);
}
BENCHMARK(BM_UsageCountInvalidKey);

void BM_UsageCountContended(benchmark::State& state) {
  static tw::UsageStore store;
  if (state.thread_index() == 0) store.set_enabled(true, "/nonexistent/ping.json");
  for (auto _ : state) store.count("pet.minutes", 1);
}
BENCHMARK(BM_UsageCountContended)->Threads(4);

}  // namespace
