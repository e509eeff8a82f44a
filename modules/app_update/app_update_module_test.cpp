/*
 * Tests the update module with a fetch that records addresses and returns a prepared answer, a
 * clock the test sets, and a state file in a folder of its own. The module's threads report cycles
 * and events to the fixture under one mutex, and the tests wait on its condition variable instead
 * of sleeping. Since the cycle wait lasts until the stop, each start runs exactly one cycle. The
 * last test leaves the module out and sends one check through curl to a local TLS server.
 */
#include "modules/app_update/app_update_module.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "core/atomic_file.h"
#include "modules/app_update/update_state.h"
#include "platform/https/https.h"
#include "platform/https/test_tls_server.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kNow = 1'800'000'000;
const std::string kNewer = R"({"version":"0.5.0","url":"https://tidewell.app/download","notes":{"en":"Faster"}})";
const Json kNewerJson = {{"version", "0.5.0"}, {"url", "https://tidewell.app/download"}, {"notes", {{"en", "Faster"}}}};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run in parallel out of each other's folders.
    dir_ = fs::path(::testing::TempDir()) / ("update-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    env_.fetch = [this](const std::string& url, uint64_t timeout, uint64_t cap) -> Result<std::string> {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      EXPECT_EQ(timeout, 15u);
      EXPECT_EQ(cap, 262144u);
      return answer_;
    };
    env_.now = [this] { return now_.load(); };
    // The folder "data" is not created here, so the first write of the state has to make it.
    env_.state_file = [this] { return dir_ / "data" / "update.json"; };
    env_.endpoint = "https://updates.tidewell.app/v1";
    env_.site_root = "https://tidewell.app/";
    // Each cycle is reported; the next one never comes until the stop.
    env_.wait_cycle = [this](const StopSignal& signal) {
      {
        std::lock_guard lock(mutex_);
        // Counted after update_cycle has returned, so whoever sees the number rise knows that the
        // cycle's fetch, file write and events are done.
        ++cycles_;
        cv_.notify_all();
      }
      return !signal.wait_until([] { return false; });
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts the module, waits for its first cycle and stops it again.
  void one_cycle(UpdateModule& m, bool auto_check = true) {
    std::unique_lock lock(mutex_);
    // Read before the start, so a cycle that ends before the wait below is not missed; the count
    // keeps growing over several runs.
    int before = cycles_;
    lock.unlock();
    ASSERT_TRUE(m.start(context(auto_check)).ok());
    lock.lock();
    cv_.wait(lock, [&] { return cycles_ > before; });
    lock.unlock();
    m.stop();
  }

  ModuleContext context(bool auto_check) {
    auto sink = std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      EXPECT_EQ(e.module, "app.update");
      std::lock_guard lock(mutex_);
      events_.push_back({e.name, e.payload});
      cv_.notify_all();
    });
    return {"app.update", sink, run_inline(), {{"auto_check", auto_check}}, {}};
  }

  // Counts from the beginning of the test, not from the previous call, and returns a copy. The
  // wait has no time limit, so n must be a number the test is sure to reach.
  std::vector<std::pair<std::string, Json>> wait_events(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return events_.size() >= n; });
    return events_;
  }
  size_t fetches() {
    std::lock_guard lock(mutex_);
    return urls_.size();
  }
  UpdateState stored() { return read_update_state(env_.state_file()); }

  fs::path dir_;
  UpdateEnv env_;
  std::atomic<uint64_t> now_{kNow};
  Result<std::string> answer_ = std::string(kNewer);
  std::mutex mutex_;
  std::condition_variable cv_;
  int cycles_ = 0;
  std::vector<std::string> urls_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(UpdateTest, FirstRunChecksAtOnceStoresAndReportsANewerRelease) {
  UpdateModule m(env_);
  one_cycle(m);
  ASSERT_EQ(fetches(), 1u);
  EXPECT_EQ(urls_[0], "https://updates.tidewell.app/v1/official/macos-x86_64.json");
  EXPECT_EQ(stored(), (UpdateState{kNow, Release{"0.5.0", "https://tidewell.app/download", {{"en", "Faster"}}}}));
  auto got = wait_events(1);
  EXPECT_EQ(got[0], (std::pair<std::string, Json>{"available", kNewerJson}));

  // The next start: the kept release is reported at once, and no check is
  // due within the day.
  now_ = kNow + 86399;
  one_cycle(m);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(wait_events(2)[1].first, "available");
  ASSERT_TRUE(m.start(context(true)).ok());
  // start fills the cache from the file before its thread runs, so status needs no finished cycle.
  EXPECT_EQ((*m.call("status", {}))["latest"], kNewerJson);
  m.stop();

  // A day later it checks again; the same version now is not newer.
  now_ = kNow + 86400;
  answer_ = std::string(R"({"version":"0.4.0","url":"https://tidewell.app/d"})");
  one_cycle(m);
  EXPECT_EQ(fetches(), 2u);
  // A successful check that finds nothing newer is still written: it moves the time on and clears
  // the kept release.
  EXPECT_EQ(stored(), (UpdateState{kNow + 86400, std::nullopt}));
}

TEST_F(UpdateTest, NoAutomaticCheckWhenOffNotDueOrFailed) {
  UpdateModule m(env_);
  one_cycle(m, false);
  EXPECT_EQ(fetches(), 0u);

  // A last check in the future: nothing until the clock passes it by a day.
  write_update_state(env_.state_file(), UpdateState{kNow + 1000, std::nullopt});
  one_cycle(m);
  now_ = kNow + 1000 + 86399;
  // The stored check is now 86399 seconds old, one short of a day; at exactly 86400, below, a
  // check is due.
  one_cycle(m);
  EXPECT_EQ(fetches(), 0u);

  // A failed check leaves the file alone and says nothing.
  now_ = kNow + 1000 + 86400;
  answer_ = network_error("Could not resolve host");
  one_cycle(m);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(stored(), (UpdateState{kNow + 1000, std::nullopt}));

  // A kept release that is no longer newer is dropped at start, silently;
  // so is a corrupt file, which counts as never checked.
  write_update_state(env_.state_file(), UpdateState{now_, Release{"0.4.0", "https://tidewell.app/", {}}});
  // The last check equals the clock, so none is due and the fetch count stays at 1.
  one_cycle(m);
  fs::create_directories(dir_ / "data");
  // The repeated key is what makes this file corrupt. Its first value alone would put the check
  // off, so the second fetch shows that it did not count.
  std::ofstream(env_.state_file()) << R"({"last_check":)" << now_ << R"(,"last_check":1})";
  answer_ = network_error("offline");
  one_cycle(m);
  EXPECT_EQ(fetches(), 2u);
  // Locked only after fetches(), which takes the same mutex and would otherwise block forever.
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(events_.empty());
}

TEST_F(UpdateTest, CheckNowReportsEachOutcomeWithoutTouchingTheFile) {
  UpdateModule m(env_);
  EXPECT_EQ(m.call("status", {}).error(), not_running("app.update"));
  EXPECT_EQ(m.call("check_now", {}).error(), not_running("app.update"));
  write_update_state(env_.state_file(), UpdateState{kNow, std::nullopt});  // no automatic check due
  ASSERT_TRUE(m.start(context(false)).ok());

  // auto_check is off, and each later change of answer_ follows the previous check's result, so no
  // thread is fetching while it is set.
  answer_ = std::string(R"({"version":"0.4.0","url":"https://tidewell.app/d"})");
  // The reply is empty and comes at once; the outcome follows as an event from the check's own
  // thread.
  EXPECT_EQ(*m.call("check_now", {}), Json::object());
  auto got = wait_events(1);
  EXPECT_EQ(got[0], (std::pair<std::string, Json>{"result", {{"state", "up_to_date"}, {"version", "0.4.0"}}}));

  // 9.0 would be newer, but the http address is refused while the document is parsed, before
  // versions are compared.
  answer_ = std::string(R"({"version":"9.0","url":"http://tidewell.app/d"})");
  ASSERT_TRUE(m.call("check_now", {}).ok());
  got = wait_events(2);
  EXPECT_EQ(got[1].second, (Json{{"state", "failed"},
                                 {"error", {{"key", "error.update.bad_manifest"},
                                            {"params", {{"detail", "unexpected download address"}}}}}}));

  answer_ = std::string(kNewer);
  ASSERT_TRUE(m.call("check_now", {}).ok());
  // This check adds two events, and their order is fixed because one thread sends "available" and
  // then "result".
  got = wait_events(4);
  EXPECT_EQ(got[2], (std::pair<std::string, Json>{"available", kNewerJson}));
  EXPECT_EQ(got[3], (std::pair<std::string, Json>{"result", {{"state", "available"}, {"release", kNewerJson}}}));
  EXPECT_EQ(*m.call("status", {}),
            (Json{{"channel", "official"}, {"latest", kNewerJson}, {"version", "0.4.0"}}));
  EXPECT_EQ(m.call("install", {}).error(), unknown_method("app.update", "install"));
  m.stop();
  // A check by hand changes only the cache, so the time of the last automatic check stays as it
  // was.
  EXPECT_EQ(stored(), (UpdateState{kNow, std::nullopt}));
}

TEST_F(UpdateTest, OneCheckThroughCurlAgainstALoopbackServer) {
  std::string body = kNewer;
  testing::TestTlsServer server(dir_ / "tls", [&](const std::string& request) {
    std::string head = request.substr(0, request.find("\r\n"));
    // Any other request line gets a 404, so a wrongly built address fails the test.
    if (head != "GET /v1/official/macos-x86_64.json HTTP/1.1") return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  });
  ASSERT_TRUE(server.ready());
  std::string ca = server.ca_file().string();
  env_.fetch = [ca](const std::string& url, uint64_t timeout, uint64_t cap) -> Result<std::string> {
    // "--noproxy *" keeps a proxy set in the environment from taking the request to the local
    // server.
    TW_TRY(require_https(url));
    return curl(CurlCall{{"--cacert", ca, "--noproxy", "*", url}, std::nullopt, timeout, cap});
  };
  env_.endpoint = server.url("/v1");

  auto found = fetch_release(env_);
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.5.0");

  // Leading spaces are valid in JSON, so only the size can cause the refusal: 307200 bytes of
  // padding alone exceed the cap of 262144. The server's handler holds body by reference and sends
  // the new text.
  body = std::string(300 * 1024, ' ') + kNewer;  // 300 KiB: refused by the cap
  auto big = fetch_release(env_);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().key(), "error.network.failed");
}

}  // namespace
}  // namespace tw
