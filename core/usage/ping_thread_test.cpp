/*
 * Runs ping_check and ping_thread on a clock, sleep, request and random source of its own, so
 * hours pass without real waiting and ids are predictable. Each sleep moves clock_ on by one
 * second, and the sleep numbered stop_after_ sets the stop flag. The tests then compare the
 * recorded calls, the stored file and the live store.
 */
#include "core/usage/ping_thread.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDay = 86400;

// A clock that one-second sleeps move, an HTTP stand-in that records what it
// was asked, and a stop after a given number of sleeps.
class PingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-pingthread-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // A store that is off drops counts, so it is switched on here; the file named does not exist,
    // so nothing is merged in.
    store_.set_enabled(true, dir_ / "none.json");
    env_.ping_file = dir_ / "ping.json";
    env_.endpoint = "https://usage.test/v2/ping";
    env_.identity = {"0.4.0", "official", "linux-12"};
    env_.now = [this] { return clock_; };
    env_.sleep_one_second = [this] {
      ++clock_;
      // ping_thread reads the flag before the next sleep, so work due right after this sleep is
      // still done: run(300) includes the first check.
      if (++slept_ == stop_after_) stop_ = true;
      if (on_sleep_) on_sleep_(slept_);
    };
    env_.http = [this](const CurlCall& call) -> Result<std::string> {
      calls_.push_back(call);
      // Runs after ping_check took its snapshot, so what a test counts here is not in the body
      // being sent.
      if (during_http_) during_http_();
      if (http_fails_) return Message("error.network.failed").with("detail", "The requested URL returned error: 500");
      return std::string();
    };
    env_.store = &store_;
    env_.entropy = [](uint8_t* out, size_t n) {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
      return true;
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The number must be at least 1, since the comparison is made after slept_ goes up and 0 would
  // never match.
  void run(uint64_t sleeps) {
    stop_after_ = sleeps;
    ping_thread(stop_, daily_, env_);
  }
  PingState stored() const { return PingState::read(env_.ping_file); }

  fs::path dir_;
  UsageStore store_;
  PingEnvironment env_;
  // 1000 seconds into day 100, which leaves room for the longest run here, 4500 seconds, to end on
  // the same day.
  uint64_t clock_ = 100 * kDay + 1000;
  uint64_t slept_ = 0, stop_after_ = 0;
  std::atomic<bool> stop_{false}, daily_{true};
  std::function<void(uint64_t)> on_sleep_;
  std::function<void()> during_http_;
  bool http_fails_ = false;
  std::vector<CurlCall> calls_;
};

TEST_F(PingThreadTest, FirstCheckAfterFiveMinutesSendsAndMarksTheDay) {
  store_.count("app.window_open", 2);
  run(300);
  ASSERT_EQ(calls_.size(), 1u);
  const auto& call = calls_[0];
  EXPECT_EQ(call.extra_args, (std::vector<std::string>{"--header", "Content-Type: application/json",
                                                        "--data-binary", "@-", "https://usage.test/v2/ping"}));
  EXPECT_EQ(call.timeout_secs, 15u);
  EXPECT_EQ(call.cap, 262144u);
  EXPECT_EQ(*call.body,
            R"({"id":"00010203-0405-4607-8809-0a0b0c0d0e0f","version":"0.4.0","os":"linux-12",)"
            R"("channel":"official","days":0,"counts":{"app.window_open":2},"state":{}})");
  auto state = stored();
  EXPECT_EQ(state.last_day, 100u);
  // With no file before, since is the time of the first check: 1000 seconds into the day plus 300
  // sleeps.
  EXPECT_EQ(state.since, 100 * kDay + 1300);
  EXPECT_TRUE(state.unsent.empty());
  EXPECT_TRUE(store_.snapshot().counts.empty());
}

TEST_F(PingThreadTest, SecondCheckTheSameDayOnlySaves) {
  ASSERT_TRUE(write_file_atomic(env_.ping_file, R"({"id":"x","since":5,"last_day":100})").ok());
  store_.count("app.window_open", 1);
  EXPECT_EQ(ping_check(env_), PingCheck::done_today);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(stored(), (PingState{"x", 5, 100, {{"app.window_open", 1}}}));
}

// Day 99 is yesterday, so a request is made. After it fails the day stays 99, which lets the next
// check try again with the same 4 counts.
TEST_F(PingThreadTest, FailedSendKeepsDayAndCounts) {
  ASSERT_TRUE(write_file_atomic(env_.ping_file, R"({"id":"x","since":5,"last_day":99})").ok());
  store_.count("app.window_open", 4);
  http_fails_ = true;
  EXPECT_EQ(ping_check(env_), PingCheck::failed);
  EXPECT_EQ(stored(), (PingState{"x", 5, 99, {{"app.window_open", 4}}}));
  EXPECT_EQ(store_.snapshot().counts.at("app.window_open"), 4u);
}

// The body carries 3 of a.sent, and one more arrives during the request: 4 less 3 leaves 1. The
// new key a.later is not touched, and the file agrees because it is saved after the subtraction.
TEST_F(PingThreadTest, CountsMadeDuringTheSendStay) {
  store_.count("a.sent", 3);
  during_http_ = [this] {
    store_.count("a.sent", 1);
    store_.count("a.later", 1);
  };
  EXPECT_EQ(ping_check(env_), PingCheck::sent);
  EXPECT_EQ(store_.snapshot().counts, (UsageCounts{{"a.later", 1}, {"a.sent", 1}}));
  EXPECT_EQ(stored().unsent, (UsageCounts{{"a.later", 1}, {"a.sent", 1}}));
}

// The string "5" makes parse discard last_day along with the id, so the stored day 100 no longer
// holds the ping back.
TEST_F(PingThreadTest, UnreadableStateMakesANewIdentity) {
  ASSERT_TRUE(write_file_atomic(env_.ping_file, R"({"id":"old","since":"5","last_day":100})").ok());
  EXPECT_EQ(ping_check(env_), PingCheck::sent);
  EXPECT_EQ(stored().id, "00010203-0405-4607-8809-0a0b0c0d0e0f");
  EXPECT_EQ(stored().since, clock_);
}

TEST_F(PingThreadTest, ClockSetBackStillPings) {
  ASSERT_TRUE(write_file_atomic(env_.ping_file, R"({"id":"x","since":5,"last_day":120})").ok());
  EXPECT_EQ(ping_check(env_), PingCheck::sent);
  EXPECT_EQ(stored().last_day, 100u);
}

TEST_F(PingThreadTest, NoEntropyNoPingNoFile) {
  env_.entropy = [](uint8_t*, size_t) { return false; };
  EXPECT_EQ(ping_check(env_), PingCheck::no_id);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(env_.ping_file));
}

TEST_F(PingThreadTest, PlainHttpEndpointIsNotContacted) {
  env_.endpoint = "http://usage.test/v2/ping";
  EXPECT_EQ(ping_check(env_), PingCheck::refused);
  EXPECT_TRUE(calls_.empty());
  // The new id is saved even though nothing was sent, so later checks find the same one.
  EXPECT_TRUE(fs::exists(env_.ping_file));
}

TEST_F(PingThreadTest, StopDuringAWaitEndsWithoutSaving) {
  run(120);
  EXPECT_EQ(slept_, 120u);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(env_.ping_file));
}

// The 4500 sleeps pass the checks at 300 and 3900 and the save points of the hourly waits, all of
// which read the switch first.
TEST_F(PingThreadTest, SwitchedOffItOnlySleeps) {
  daily_ = false;
  run(300 + 3600 + 600);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(env_.ping_file));
}

TEST_F(PingThreadTest, HourlyWaitSavesEveryTenMinutes) {
  // Off for the first check, switched on during the hourly wait.
  daily_ = false;
  on_sleep_ = [this](uint64_t n) {
    if (n == 301) daily_ = true;
    // Sleep 899 is step 599 of the hourly wait, one short of the first save point at step 600.
    if (n == 300 + 599) {
      EXPECT_FALSE(fs::exists(env_.ping_file));
    }
  };
  store_.count("app.window_open", 1);
  run(300 + 600);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(stored().unsent, (UsageCounts{{"app.window_open", 1}}));
}

// The check at sleep 300 fails, requests work from sleep 301, and the second check comes at sleep
// 3900. Both are made with an empty store, so a ping goes out even with no counts.
TEST_F(PingThreadTest, FailureIsRetriedAtTheNextHourlyCheck) {
  http_fails_ = true;
  on_sleep_ = [this](uint64_t n) {
    if (n == 301) http_fails_ = false;
  };
  run(300 + 3600);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(stored().last_day, (100 * kDay + 1000 + 3900) / kDay);
}

}  // namespace
}  // namespace tw
