/*
 * Runs the watch module with its real thread and a state file in a temporary folder, over a fake
 * source of jobs. The first scan comes without delay and the next only after an hour, so each
 * start gives one scan and the tests decide when it happens. State passes from one scan to the
 * next through the file, which is why stopping and starting the same module acts as a later scan.
 */
#include "modules/autostart_watch/autostart_watch_module.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "core/host/host_test_support.h"
#include "core/testing/patience.h"
#include "platform/signature/signature_fake.h"
#include "platform/startup/startup_fake.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

class Events {
 public:
  EventSink sink() {
    return std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard lock(mu_);
      list_.push_back(std::move(e));
      cv_.notify_all();
    });
  }
  // `n` counts from 1 over events of all names, so the tests depend on the exact order of arrival.
  ModuleEvent wait(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, tw::testing::kPatience, [&] { return list_.size() >= n; });
    if (list_.size() < n) {
      ADD_FAILURE() << "no event #" << n;
      return {};
    }
    return list_[n - 1];
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return list_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ModuleEvent> list_;
};

AutostartItem job(std::string label) {
  AutostartItem item;
  item.label = label;
  item.location = "/u/" + label;
  return item;
}

class WatchModule : public ::testing::Test {
 protected:
  // The module is built directly in the caller's variable, so returning it by value needs no move
  // or copy.
  StartwatchModule make() {
    StartwatchDeps deps;
    deps.source = source_;
    deps.checker = std::make_shared<FakeSignatureChecker>();
    deps.now = [] { return uint64_t{42}; };
    deps.own_program = [] { return std::nullopt; };
    deps.state_file = dir_.path() / "startup-watch.json";
    // The first scan at once; later ones only when the test stops and starts.
    return StartwatchModule(std::move(deps), StartwatchTiming{0s, 1h});
  }
  ModuleContext context(bool pet_alert) {
    ModuleContext c;
    c.id = "autostart.watch";
    c.events = events_.sink();
    c.toggles["pet_alert"] = pet_alert;
    return c;
  }
  // Restarts the module so that its thread scans once more, and waits until
  // that scan has written the file.
  void rescan(StartwatchModule& m, bool pet_alert) {
    m.stop();
    // The count must be taken before the start: with no first delay the thread may list at once,
    // and the loop below would then wait for another listing.
    size_t listings = source_->job_listings();
    ASSERT_TRUE(m.start(context(pet_alert)).ok());
    while (source_->job_listings() == listings) std::this_thread::yield();
    m.stop();  // waits for the scan to end
  }

  testing::TempDir dir_;
  std::shared_ptr<FakeStartupSource> source_ = std::make_shared<FakeStartupSource>();
  Events events_;
};

TEST_F(WatchModule, NewJobsArePendingUntilAcknowledged) {
  auto m = make();
  source_->set_jobs({job("a")});
  rescan(m, true);
  EXPECT_EQ(events_.count(), 0u);  // the first scan only records
  EXPECT_EQ(m.call("pending", Json::object())->dump(), "[]");

  source_->set_jobs({job("a"), job("b")});
  // Started without rescan, which would stop it again: acknowledge sends its event only while
  // there is a worker.
  ASSERT_TRUE(m.start(context(true)).ok());
  ModuleEvent e = events_.wait(1);
  EXPECT_EQ(e.module, "autostart.watch");
  EXPECT_EQ(e.name, "new");
  EXPECT_EQ(e.payload.dump(),
            R"({"items":[{"app_name":null,"kind":"user_agent","label":"b","location":"/u/b","program":null,)"
            R"("seen":42,"signature":null}],"pet_alert":true})");
  EXPECT_EQ(m.call("pending", Json::object())->size(), 1u);
  EXPECT_EQ(m.call("acknowledge", Json::object())->dump(), "[]");
  EXPECT_EQ(events_.wait(2).name, "acknowledged");
  EXPECT_EQ(m.call("pending", Json::object())->dump(), "[]");

  // pet_alert switched off while running reaches the next "new".
  m.on_toggle("pet_alert", false);
  source_->set_jobs({job("a"), job("b"), job("c")});
  m.stop();
  m.on_toggle("pet_alert", true);  // no worker: ignored
  // start loads the toggle from its context, so the event carries the false given here.
  ASSERT_TRUE(m.start(context(false)).ok());
  EXPECT_EQ(events_.wait(3).payload["pet_alert"], false);
  m.stop();

  // Stopped: pending and acknowledge still work on the file, silently.
  EXPECT_EQ(m.call("pending", Json::object())->size(), 1u);
  EXPECT_EQ(m.call("acknowledge", Json::object())->dump(), "[]");
  EXPECT_EQ(m.call("pending", Json::object())->dump(), "[]");
  // The three are "new", "acknowledged" and "new"; the acknowledge after the stop added none.
  EXPECT_EQ(events_.count(), 3u);
  auto unknown = m.call("list", Json::object());
  EXPECT_EQ(unknown.error().key(), "error.module.unknown_method");
  EXPECT_EQ(*unknown.error().param("method"), "list");
  EXPECT_EQ(*unknown.error().param("id"), "autostart.watch");
}

TEST_F(WatchModule, AcknowledgeWithoutAFileStartsOverAsAFirstScan) {
  auto m = make();
  EXPECT_EQ(m.call("acknowledge", Json::object())->dump(), "[]");
  // "known" is saved as null and not as an empty list. With an empty list job "a" would be new at
  // the next scan; null makes that scan a first one, which only records.
  EXPECT_EQ(testing::slurp(dir_.path() / "startup-watch.json"), "{\n  \"known\": null,\n  \"pending\": []\n}");
  source_->set_jobs({job("a")});
  rescan(m, true);
  EXPECT_EQ(events_.count(), 0u);
}

}  // namespace
}  // namespace tw
