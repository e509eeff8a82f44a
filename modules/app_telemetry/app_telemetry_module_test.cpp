/*
 * Runs the telemetry module on a temporary folder, a fixed clock, fixed id bytes and a usage store
 * of its own, with an http function that only counts its calls. The tests drive start, toggle,
 * preview and stop, then read "ping.json" back. Because stop joins the ping thread, checks made
 * after it see the final file and counters.
 */
#include "modules/app_telemetry/app_telemetry_module.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-telemetry-XXXXXX";
    // mkdtemp writes the chosen name into its argument, so the template is a local array and not a
    // literal; dir_ keeps a copy.
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  PingEnvironment env() {
    PingEnvironment e;
    e.ping_file = dir_ / "ping.json";
    e.endpoint = "https://usage.test/v2/ping";
    e.identity = {"0.4.0", "official", "linux-12"};
    e.now = [] { return uint64_t(100 * 86400 + 50); };
    e.http = [this](const CurlCall&) -> Result<std::string> {
      ++sent_;
      return std::string();
    };
    // The module holds this pointer and lambdas that use the fixture. Each test's module is a
    // local, so its thread is joined before the fixture goes away.
    e.store = &store_;
    e.entropy = [this](uint8_t* out, size_t n) {
      std::fill(out, out + n, seed_);
      return true;
    };
    return e;
  }
  ModuleContext context(bool daily_ping) {
    ModuleContext c;
    c.id = "app.telemetry";
    c.toggles = {{"daily_ping", daily_ping}};
    return c;
  }
  fs::path ping_file() const { return dir_ / "ping.json"; }

  fs::path dir_;
  UsageStore store_;
  uint8_t seed_ = 0x11;
  int sent_ = 0;
};

TEST_F(TelemetryTest, PreviewWhileOffShowsThePlaceholder) {
  TelemetryModule module(env());
  ASSERT_TRUE(module.start(context(false)).ok());
  auto reply = module.call("preview", Json());
  ASSERT_TRUE(reply.ok());
  // Without a file there is no stored since; preview falls back to now, which makes days 0.
  EXPECT_EQ(to_json_text(*reply),
            R"({"body":{"channel":"official","counts":{},"days":0,"id":"00000000-0000-4000-8000-000000000000",)"
            R"("os":"linux-12","state":{},"version":"0.4.0"},"endpoint":"https://usage.test/v2/ping"})");
  module.stop();
  EXPECT_FALSE(fs::exists(ping_file()));  // off: nothing is written
  EXPECT_EQ(sent_, 0);
}

TEST_F(TelemetryTest, OnCountsAndStopKeepsTheCountsUnderANewId) {
  TelemetryModule module(env());
  ASSERT_TRUE(module.start(context(true)).ok());
  EXPECT_TRUE(store_.enabled());
  store_.count("app.window_open", 2);
  module.stop();
  auto stored = PingState::read(ping_file());
  // Sixteen bytes of 0x11 with the version and variant bits of a random UUID set: the third group
  // starts with 4, and 0x11 becomes 0x91 at the start of the fourth.
  EXPECT_EQ(stored.id, "11111111-1111-4111-9111-111111111111");
  EXPECT_EQ(stored.since, 100u * 86400 + 50);
  EXPECT_EQ(stored.unsent, (UsageCounts{{"app.window_open", 2}}));
  EXPECT_TRUE(store_.enabled());  // stopping does not switch counting off

  // The preview now shows the stored id.
  auto body = (*module.call("preview", Json()))["body"];
  EXPECT_EQ(body["id"], "11111111-1111-4111-9111-111111111111");
}

TEST_F(TelemetryTest, SwitchingOffForgetsTheIdentity) {
  TelemetryModule module(env());
  ASSERT_TRUE(module.start(context(true)).ok());
  module.stop();
  ASSERT_TRUE(fs::exists(ping_file()));

  ASSERT_TRUE(module.start(context(true)).ok());
  module.on_toggle("daily_ping", false);
  // on_toggle hands the file's path to the store, and the file must be gone once that call
  // returns.
  EXPECT_FALSE(fs::exists(ping_file()));
  EXPECT_FALSE(store_.enabled());
  module.on_toggle("daily_ping", true);
  // The entropy function reads seed_ at each call, so an id drawn from here on differs from the
  // first run's and shows that the old one did not come back.
  seed_ = 0x22;
  module.stop();
  EXPECT_EQ(PingState::read(ping_file()).id, "22222222-2222-4222-a222-222222222222");
}

TEST_F(TelemetryTest, TogglesWithoutAWorkerOrOfOtherIdsDoNothing) {
  TelemetryModule module(env());
  // Without a worker the value is not even recorded; the next start takes it from its context.
  module.on_toggle("daily_ping", true);
  EXPECT_FALSE(store_.enabled());
  ASSERT_TRUE(module.start(context(false)).ok());
  module.on_toggle("something_else", true);
  EXPECT_FALSE(store_.enabled());
  module.stop();
}

TEST_F(TelemetryTest, PreviewAddsStoredCountsThatAreNotLive) {
  ASSERT_TRUE(write_file_atomic(ping_file(), R"({"id":"abc","since":86400,"unsent":{"a.live":9,"a.stored":4}})").ok());
  TelemetryModule module(env());
  ASSERT_TRUE(module.start(context(true)).ok());  // merges the stored counts once
  store_.count("a.live", 1);                       // 9 + 1
  store_.set_dimensions({{"settings.mode", "pro"}});
  ASSERT_TRUE(write_file_atomic(ping_file(), R"({"id":"abc","since":86400,"unsent":{"a.live":3,"a.other":5}})").ok());
  auto body = (*module.call("preview", Json()))["body"];
  // a.live is the merged 9 plus 1, and the file's 3 does not replace it. a.other comes from the
  // rewritten file. a.stored has been live since the start, so it stays although the file no
  // longer names it.
  EXPECT_EQ(body["counts"], (Json{{"a.live", 10}, {"a.other", 5}, {"a.stored", 4}}));
  // The clock stands 50 seconds into day 100 and since is the start of day 1, so 99 whole days
  // have passed.
  EXPECT_EQ(body["days"], 99);
  EXPECT_EQ(body["state"], (Json{{"settings.mode", "pro"}}));
  module.stop();
}

TEST_F(TelemetryTest, UnknownMethods) {
  TelemetryModule module(env());
  // Names match by exact case, and a wrong one is reported as unknown although the module was
  // never started.
  for (const char* method : {"Preview", "send"}) {
    auto r = module.call(method, Json());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), unknown_method("app.telemetry", method));
  }
}

TEST_F(TelemetryTest, ThreadThatCannotStart) {
  TelemetryModule module(env(), [](std::function<void()>) -> Result<std::thread, std::string> {
    return Err{std::string("Resource temporarily unavailable")};
  });
  auto r = module.start(context(true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Message("error.telemetry.thread").with("detail", "Resource temporarily unavailable"));
  EXPECT_TRUE(store_.enabled());  // counting, switched on, stays on
  module.stop();                  // no worker: nothing happens
  // The toggle was on, but stop returns before its save when there is no worker.
  EXPECT_FALSE(fs::exists(ping_file()));
}

TEST_F(TelemetryTest, ManifestIsTheBuiltInOne) {
  // Uses the system's environment but is never started, so no thread runs and the destructor's
  // stop returns at once.
  TelemetryModule module;
  EXPECT_EQ(module.manifest().id, "app.telemetry");
  EXPECT_TRUE(module.manifest().always_on);
}

}  // namespace
}  // namespace tw
