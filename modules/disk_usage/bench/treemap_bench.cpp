// The treemap of the root of a 1,000,000-node tree at 1920 x 1080: the layout
// alone, and the whole reply (layout, places, types and the JSON tiles).
#include <random>

#include <benchmark/benchmark.h>

#include "modules/disk_usage/tree/treemap.h"
#include "modules/disk_usage/treemap_payload.h"

namespace {

// 20 x 50 x 50 folders, each leaf with 19 files and most with a small-files
// bucket: about 1,000,000 nodes.
const tw::ScanTree& big_tree() {
  // Built on first use and shared by the benchmarks that follow, so the cost of building falls
  // outside their timed loops. They take it as const and must leave it unchanged.
  static const tw::ScanTree tree = [] {
    // The fixed seed gives the same tree on every run, which keeps timings comparable.
    std::mt19937_64 rng(42);
    const char* ext[] = {"jpg", "mp4", "txt", "so", "zip", "db", "bin", "pdf", "png", "o"};
    auto leaf = [&](int n) {
      tw::DirNode d;
      d.name = "leaf" + std::to_string(n);
      for (int i = 0; i < 19; ++i) {
        // A power of two from 2^20 to 2^29, so sizes spread over three orders of magnitude; the
        // next line adds up to 4095 bytes.
        uint64_t size = uint64_t{1} << (20 + rng() % 10);
        d.files.push_back({"file" + std::to_string(i) + "." + ext[rng() % 10], size + rng() % 4096, 0});
      }
      // Three leaves in four get a bucket, of 1 to 50 small files counted at 4096 bytes each.
      if (rng() % 4) {
        d.small_count = 1 + rng() % 50;
        d.small_bytes = d.small_count * 4096;
      }
      return d;
    };
    tw::DirNode root;
    root.name = "/home/u";
    // 20 x 50 x 50 is 50,000 leaves; with 19 files each that makes 950,000 files, and the 1,000
    // middle folders, 20 top folders and the root bring it to 1,001,021 before any bucket.
    for (int a = 0; a < 20; ++a) {
      tw::DirNode da;
      da.name = a == 0 ? "Downloads" : "top" + std::to_string(a);
      for (int b = 0; b < 50; ++b) {
        tw::DirNode db;
        db.name = b == 0 ? "node_modules" : "mid" + std::to_string(b);
        for (int c = 0; c < 50; ++c) db.children.push_back(leaf(c));
        da.children.push_back(std::move(db));
      }
      root.children.push_back(std::move(da));
    }
    tw::ScanTree t("/home/u");
    t.roll_up(std::move(root));
    return t;
  }();
  return tree;
}

// The rules are made once outside the loop, while the builder is made and freed inside it and so
// counts towards the time.
void BM_TreemapLayout(benchmark::State& state) {
  const auto& tree = big_tree();
  const tw::PlaceRules rules(tw::place_rules(std::string("/home/u")));
  for (auto _ : state) {
    tw::TreemapBuilder builder(tree, rules);
    builder.layout(0, {0, 0, 1920, 1080}, 0, tw::MapPlace::other, "/home/u", std::nullopt);
    benchmark::DoNotOptimize(builder.tiles().data());
    state.counters["tiles"] = static_cast<double>(builder.tiles().size());
  }
  state.counters["nodes"] = static_cast<double>(tree.node_count());
}
BENCHMARK(BM_TreemapLayout)->Unit(benchmark::kMillisecond);

// Constant answers, so the reply benchmarks measure the payload work and not lookups in the
// system.
tw::PathFacts plain_facts() {
  tw::PathFacts facts;
  facts.is_protected = [](std::string_view) { return false; };
  facts.vm_file_kind = [](std::string_view) { return std::optional<std::string>(); };
  return facts;
}

// What the page waits for: the reply built and written as text. The worker
// sends the text before the reply value is freed.
void BM_TreemapReply(benchmark::State& state) {
  const auto& tree = big_tree();
  const tw::PathFacts facts = plain_facts();
  size_t bytes = 0;
  for (auto _ : state) {
    // On the heap so that the value can be freed while the clock is paused; a local would be
    // destroyed inside the timed part.
    auto* reply = new tw::Json(tw::treemap_payload(tree, 0, 1920, 1080, std::string("/home/u"), facts));
    bytes = tw::to_json_text(*reply).size();
    state.PauseTiming();
    delete reply;
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
// Wall-clock time is what a waiting page feels, so it is used here in place of processor time.
BENCHMARK(BM_TreemapReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reply value alone, and the same with freeing it.
void BM_TreemapReplyBuilt(benchmark::State& state) {
  const auto& tree = big_tree();
  const tw::PathFacts facts = plain_facts();
  for (auto _ : state) {
    auto* reply = new tw::Json(tw::treemap_payload(tree, 0, 1920, 1080, std::string("/home/u"), facts));
    state.PauseTiming();
    delete reply;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TreemapReplyBuilt)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reply is a local that dies at the end of each round, inside the timing. The difference from
// BM_TreemapReplyBuilt is the price of freeing it.
void BM_TreemapReplyBuiltAndFreed(benchmark::State& state) {
  const auto& tree = big_tree();
  const tw::PathFacts facts = plain_facts();
  for (auto _ : state) {
    tw::Json reply = tw::treemap_payload(tree, 0, 1920, 1080, std::string("/home/u"), facts);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_TreemapReplyBuiltAndFreed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace



namespace {
void BM_PlaceTotals(benchmark::State& state) {
  const auto& tree = big_tree();
  const tw::PlaceRules rules(tw::place_rules(std::string("/home/u")));
  for (auto _ : state) benchmark::DoNotOptimize(tw::place_totals(tree, 0, tw::MapPlace::other, "/home/u", rules));
}
BENCHMARK(BM_PlaceTotals)->Unit(benchmark::kMillisecond);
void BM_Classify(benchmark::State& state) {
  const auto& tree = big_tree();
  for (auto _ : state) {
    // The sum gives the classifier's results a use; without it the compiler could drop the calls.
    uint64_t sum = 0;
    for (tw::NodeId i = 0; i < tree.node_count(); ++i) sum += static_cast<uint64_t>(tw::classify_file_type(tree.kind(i), tree.name(i)));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Classify)->Unit(benchmark::kMillisecond);
}  // namespace
BENCHMARK_MAIN();
