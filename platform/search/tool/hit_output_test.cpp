#include "platform/search/tool/hit_output.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace tw::find {
namespace {

// The writes the output made, each split into its records.
struct Writes {
  std::mutex lock;
  std::vector<std::string> chunks;

  HitOutput::Writer writer() {
    return [this](std::string_view bytes) {
      std::lock_guard g(lock);
      chunks.emplace_back(bytes);
    };
  }
  std::map<std::string, int> records() {
    std::lock_guard g(lock);
    std::map<std::string, int> out;
    for (const auto& c : chunks) {
      EXPECT_EQ(c.back(), '\0') << "a write ended inside a record";
      size_t pos = 0;
      while (pos < c.size()) {
        size_t nul = c.find('\0', pos);
        out[c.substr(pos, nul - pos)]++;
        pos = nul + 1;
      }
    }
    return out;
  }
  size_t count() {
    std::lock_guard g(lock);
    return chunks.size();
  }
};

TEST(HitOutput, HoldsHitsUntilFullOrIdleAndNeverSplitsARecord) {
  Writes w;
  HitOutput out(w.writer());
  const std::string path(1000, 'p');
  // Below the limit nothing is written; the hit that reaches it writes all.
  const size_t per_write = HitOutput::kFlushBytes / (path.size() + 1) + 1;
  for (size_t i = 0; i + 1 < per_write; ++i) out.hit(path);
  EXPECT_EQ(w.count(), 0u);
  out.hit(path);
  ASSERT_EQ(w.count(), 1u);
  EXPECT_EQ(w.records()[path], static_cast<int>(per_write));

  out.hit("/a");
  out.idle();  // the thread ran out of work
  ASSERT_EQ(w.count(), 2u);
  EXPECT_EQ(w.chunks[1], std::string("/a\0", 3));
  out.idle();
  out.flush_all();
  EXPECT_EQ(w.count(), 2u) << "nothing left, nothing written";
}

TEST(HitOutput, EveryThreadsHitsArriveOnceAndWhole) {
  Writes w;
  HitOutput out(w.writer());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) out.hit("/t" + std::to_string(t) + "/" + std::to_string(i));
      if (t % 2 == 0) out.idle();  // the others are left to the final flush
    });
  }
  // A flush of every buffer while the threads are still adding.
  out.flush_all();
  for (auto& th : threads) th.join();
  out.flush_all();
  auto records = w.records();
  ASSERT_EQ(records.size(), 20000u);
  for (const auto& [path, times] : records) EXPECT_EQ(times, 1) << path;

  // A second output on the same threads keeps its own buffers.
  Writes w2;
  HitOutput other(w2.writer());
  other.hit("/x");
  out.idle();
  EXPECT_EQ(w2.count(), 0u);
  other.idle();
  EXPECT_EQ(w2.records().size(), 1u);
}

}  // namespace
}  // namespace tw::find
