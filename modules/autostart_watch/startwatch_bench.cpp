// How long one watch scan takes when all 500 listed jobs are known already:
// read the state file, list, key every job, write the file. No signature is
// checked (the checker counts its checks to show it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "modules/autostart_watch/startwatch_scan.h"
#include "platform/signature/signature_fake.h"
#include "platform/startup/startup_fake.h"

namespace {

void BM_ScanUnchanged(benchmark::State& state) {
  auto source = std::make_shared<tw::FakeStartupSource>();
  auto checker = std::make_shared<tw::FakeSignatureChecker>();
  std::vector<tw::AutostartItem> jobs;
  for (int i = 0; i < state.range(0); ++i) {
    tw::AutostartItem item;
    item.label = "org.example.job" + std::to_string(i);
    item.location = "/home/user/.config/systemd/user/" + item.label + ".service";
    item.program = "/usr/lib/example/job" + std::to_string(i);
    item.program_exists = true;
    jobs.push_back(item);
  }
  source->set_jobs(jobs);
  tw::StartwatchDeps deps;
  deps.source = source;
  deps.checker = checker;
  deps.now = [] { return uint64_t{1}; };
  deps.own_program = [] { return std::nullopt; };
  deps.state_file = std::filesystem::temp_directory_path() / ("tw-watch-bench-" + std::to_string(::getpid())) /
                    "startup-watch.json";
  (void)tw::run_startwatch_scan(deps);  // the first scan records every job
  for (auto _ : state) benchmark::DoNotOptimize(tw::run_startwatch_scan(deps));
  state.counters["checks"] = static_cast<double>(checker->checks());
  std::filesystem::remove_all(deps.state_file.parent_path());
}
BENCHMARK(BM_ScanUnchanged)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
