// How long the package-record check of a start-up list takes on this
// machine: the programs in /usr/bin (up to 50 and 200 of them), each hashed
// once, spread over the work pool. The first pass over the dpkg file lists
// dominates for short lists.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/signature/signature_checker.h"

namespace {

std::vector<std::string> programs(size_t n) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/usr/bin", ec), end; !ec && it != end && out.size() < n;
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.push_back(it->path().string());
  }
  return out;
}

void BM_CheckPrograms(benchmark::State& state) {
  auto paths = programs(static_cast<size_t>(state.range(0)));
  std::vector<tw::ProgramRef> refs;
  for (const auto& p : paths) refs.push_back({&p, true});
  auto checker = tw::make_dpkg_signature_checker();
  size_t valid = 0;
  for (auto _ : state) {
    auto verdicts = tw::check_program_signatures(refs, *checker);
    valid = 0;
    for (const auto& v : verdicts) valid += v && std::holds_alternative<tw::Signature::Valid>(v->verdict);
    benchmark::DoNotOptimize(verdicts);
  }
  state.counters["programs"] = static_cast<double>(paths.size());
  state.counters["valid"] = static_cast<double>(valid);
}
BENCHMARK(BM_CheckPrograms)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
