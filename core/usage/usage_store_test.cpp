/*
 * Drives a UsageStore through its public calls and compares its snapshots with exact maps, next to
 * table tests of the key and dimension rules. A store starts switched off, so tests that expect
 * counts call set_enabled first. The disk matters only through the ping file, which a test writes
 * before a switch to see it merged or deleted.
 */
#include "core/usage/usage_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/atomic_file.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Every test gets a fresh directory and a store of its own, so nothing carries over and the global
// store stays untouched. ping_ is only a path: no file exists there until a test writes one, so a
// plain switch-on finds no stored counts.
class UsageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw-usage-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ping_ = dir_ / "ping.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, ping_;
  UsageStore store_;
};

TEST(UsageRules, KeyRule) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"app.window_open", true},
      {"disk.usage.start_scan", true},
      {"a.b.c.d", true},
      {"page.x9", true},
      {"app", false},
      {"a.b.c.d.e", false},
      {"a..b", false},
      {".a.b", false},
      {"a.b.", false},
      {"App.open", false},
      {"app.window-open", false},
      {"", false},
      {"a." + std::string(62, 'x'), true},   // 64 bytes
      {"a." + std::string(63, 'x'), false},  // 65 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(usage_valid_key(c.key), c.ok) << c.key;
}

// A hyphen is fine in a value ("zh-cn") though not in a key. The last row fails by its key, which
// has only one segment.
TEST(UsageRules, DimensionRule) {
  struct Case {
    std::string key, value;
    bool ok;
  } cases[] = {
      {"settings.mode", "pro", true},
      {"settings.language", "zh-cn", true},
      {"app.version", "0.4.0", true},
      {"settings.mode", "", false},
      {"settings.mode", std::string(40, 'a'), true},
      {"settings.mode", std::string(41, 'a'), false},
      {"settings.mode", "Pro", false},
      {"settings.mode", "a b", false},
      {"mode", "pro", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_valid_dimension(c.key, c.value), c.ok) << c.key << "=" << c.value;
}

TEST_F(UsageStoreTest, CountsOnlyWhileOnAndNeverZero) {
  store_.count("app.window_open", 1);
  EXPECT_TRUE(store_.snapshot().counts.empty());
  store_.set_enabled(true, ping_);
  store_.count("app.window_open", 0);
  store_.count("App.window_open", 1);
  EXPECT_TRUE(store_.snapshot().counts.empty());
  store_.count("app.window_open", 2);
  store_.count("app.window_open", 3);
  EXPECT_EQ(store_.snapshot().counts, (UsageCounts{{"app.window_open", 5}}));
}

TEST_F(UsageStoreTest, KeyLimitAndSaturation) {
  store_.set_enabled(true, ping_);
  for (int i = 0; i < 300; ++i) store_.count("k.n" + std::to_string(i), 1);
  store_.count("k.new", 1);
  // The store is full now, but a key it already holds must still count: 1 + 1 = 2.
  store_.count("k.n7", 1);
  auto counts = store_.snapshot().counts;
  EXPECT_EQ(counts.size(), 300u);
  EXPECT_FALSE(counts.contains("k.new"));
  EXPECT_EQ(counts.at("k.n7"), 2u);

  // k.n0 already holds 1, so a wrapping add would give 0. The sum must stop at the maximum, and 5
  // more must leave it there.
  store_.count("k.n0", UINT64_MAX);
  store_.count("k.n0", 5);
  EXPECT_EQ(store_.snapshot().counts.at("k.n0"), UINT64_MAX);
}

TEST_F(UsageStoreTest, DimensionsAreFilteredAndKeptWhileOff) {
  store_.set_dimensions({{"settings.mode", "pro"}, {"settings.language", std::string(41, 'a')}, {"bad", "x"}});
  EXPECT_EQ(store_.snapshot().dims, (UsageDims{{"settings.mode", "pro"}}));
}

TEST_F(UsageStoreTest, SwitchingOffForgetsEverythingAndDeletesTheState) {
  store_.set_enabled(true, ping_);
  store_.count("app.window_open", 1);
  store_.set_dimensions({{"settings.mode", "pro"}});
  // Without a file here, the check after the switch would pass even if nothing were deleted.
  ASSERT_TRUE(write_file_atomic(ping_, "{}").ok());
  store_.set_enabled(false, ping_);
  EXPECT_FALSE(fs::exists(ping_));
  auto snap = store_.snapshot();
  EXPECT_TRUE(snap.counts.empty());
  EXPECT_TRUE(snap.dims.empty());
}

TEST_F(UsageStoreTest, SwitchingOnMergesStoredCountsOnce) {
  // The stored 3 and one live call make 4, and the malformed key is dropped. Adding the file again
  // would make 7.
  ASSERT_TRUE(write_file_atomic(ping_, R"({"unsent":{"app.window_open":3,"Bad-Key.x":4}})").ok());
  store_.set_enabled(true, ping_);
  store_.count("app.window_open", 1);
  EXPECT_EQ(store_.snapshot().counts, (UsageCounts{{"app.window_open", 4}}));
  // Already on: the stored counts are not added a second time.
  store_.set_enabled(true, ping_);
  EXPECT_EQ(store_.snapshot().counts, (UsageCounts{{"app.window_open", 4}}));
}

TEST_F(UsageStoreTest, SubtractSentKeepsWhatCameLater) {
  store_.set_enabled(true, ping_);
  store_.count("a.sent", 2);
  store_.count("a.grew", 2);
  auto sent = store_.snapshot().counts;
  // a.grew reaches 7, of which 2 were sent, so 5 stay. a.sent falls to 0 and must vanish, and
  // a.new was not sent at all.
  store_.count("a.grew", 5);
  store_.count("a.new", 1);
  store_.subtract_sent(sent);
  EXPECT_EQ(store_.snapshot().counts, (UsageCounts{{"a.grew", 5}, {"a.new", 1}}));
}

TEST_F(UsageStoreTest, ManyThreadsCountEveryCall) {
  store_.set_enabled(true, ping_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) store_.count("app.window_open", 1);
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 10000 calls; a lost update would show as a smaller total.
  EXPECT_EQ(store_.snapshot().counts.at("app.window_open"), 80000u);
}

}  // namespace
}  // namespace tw
