/*
 * Runs the module against fake probes and a clock fixed at 100, and checks what it emits and
 * answers. Rig builds the module on a scratch directory and routes its events into Events, which
 * the module's thread fills and the test thread reads under one mutex. A test sets the probes,
 * starts the module, waits for an event where it depends on a cycle, then calls, toggles or stops
 * it.
 */
#include "modules/privacy_camera_mic/privacy_camera_mic_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include "core/testing/patience.h"
#include "platform/media/capture_probes_fake.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Events {
 public:
  // The sink keeps a bare `this`, so an Events object must outlive the module that was handed its
  // sink.
  EventSink sink() {
    return std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard lock(mu_);
      list_.push_back(std::move(e));
      cv_.notify_all();
    });
  }
  // Waits (at most 10 s) until there are n events.
  bool wait(size_t n) {
    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping, so events that came before the call count too.
    // False means the time ran out.
    return cv_.wait_for(lock, tw::testing::kPatience, [&] { return list_.size() >= n; });
  }
  // Hands out a copy, so a test can look at it while the module's thread goes on adding events.
  std::vector<ModuleEvent> all() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ModuleEvent> list_;
};

struct Rig {
  // The process id keeps test programs that run side by side apart. Two Rigs alive in one process
  // would share the directory.
  fs::path dir = fs::temp_directory_path() / ("tw-avmod-" + std::to_string(::getpid()));
  std::shared_ptr<FakeCaptureProbes> probes = std::make_shared<FakeCaptureProbes>();
  Events events;
  std::unique_ptr<AvmonitorModule> module;
  explicit Rig(std::chrono::nanoseconds period = 2s) {
    fs::remove_all(dir);
    module = std::make_unique<AvmonitorModule>(AvmonitorDeps{probes, [] { return int64_t{100}; }, dir, period});
  }
  ~Rig() {
    // The module goes first, while the events its sink points to and its data directory still
    // exist.
    module.reset();
    fs::remove_all(dir);
  }
  ModuleContext context(std::map<std::string, bool> toggles) {
    ModuleContext c;
    c.id = "privacy.camera_mic";
    c.events = events.sink();
    c.toggles = std::move(toggles);
    return c;
  }
};

TEST(AvmonitorModuleTest, MethodsNeedTheModuleRunning) {
  Rig r;
  EXPECT_EQ(r.module->call("status", nullptr).error(),
            Message("error.module.not_running").with("id", "privacy.camera_mic"));
  ASSERT_TRUE(r.module->start(r.context({{"history", true}, {"pet_alert", true}})).ok());
  EXPECT_EQ(r.module->call("nope", nullptr).error().key(), "error.module.unknown_method");
  // An argument list that `clear_history` has no use for does not make it fail.
  EXPECT_EQ(*r.module->call("clear_history", Json::array({1})), Json::object());
  r.module->stop();
}

TEST(AvmonitorModuleTest, StatusShowsDevicesHistoryAndNow) {
  Rig r;
  r.probes->set({{"Mic", DeviceKind::microphone, true}, {"", DeviceKind::camera, false}}, {{"rec", false}});
  // Missing toggles count as off.
  ASSERT_TRUE(r.module->start(r.context({})).ok());
  ASSERT_TRUE(r.events.wait(1));  // the first cycle runs at once
  auto reply = r.module->call("status", nullptr);
  ASSERT_TRUE(reply.ok());
  // The whole text is compared, so the order of the keys counts as well. "started" is the fixed
  // clock's 100, and the history stays empty because its toggle is missing.
  EXPECT_EQ(reply->dump(),
            R"({"cannot_see":{"camera":null,"microphone":null},"devices":[{"in_use":true,"kind":"microphone","name":"Mic"},{"in_use":false,"kind":"camera","name":""}],)"
            R"("history":[],"now":{"camera":null,"microphone":{"apps":[{"name":"rec","system":false}],"ended":null,)"
            R"("kind":"microphone","started":100},"pet_alert":false}})");
  r.module->stop();
}

// Where a probe could not look, the status names the reason beside the
// empty lists, and the module holds the probes' watch only while it runs.
TEST(AvmonitorModuleTest, StatusSaysWhatCouldNotBeSeen) {
  Rig r;
  struct Case {
    std::optional<std::string> camera, microphone;
    Json want;
  } cases[] = {
      {"no_video_devices", "no_sound_server", Json{{"camera", "no_video_devices"}, {"microphone", "no_sound_server"}}},
      {"no_permission", std::nullopt, Json{{"camera", "no_permission"}, {"microphone", nullptr}}},
  };
  EXPECT_EQ(r.probes->watches(), 0);
  ASSERT_TRUE(r.module->start(r.context({})).ok());
  EXPECT_EQ(r.probes->watches(), 1);
  for (const auto& c : cases) {
    // No event is awaited between this and the call, so the status must show the new reasons by
    // itself, not at the next two-second cycle.
    r.probes->set_unseen(c.camera, c.microphone);
    auto reply = r.module->call("status", nullptr);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ((*reply)["cannot_see"], c.want);
    EXPECT_EQ((*reply)["devices"], Json::array());
    EXPECT_EQ((*reply)["now"]["microphone"], nullptr);
  }
  r.module->stop();
  EXPECT_EQ(r.probes->watches(), 0);
}

TEST(AvmonitorModuleTest, StopWaitsForTheCycleAndSpeaksLast) {
  // Cycles back to back, each one changing the microphone's state.
  Rig r(1ms);
  r.probes->set({{"Mic", DeviceKind::microphone, true}});
  ASSERT_TRUE(r.module->start(r.context({{"history", true}})).ok());
  ASSERT_TRUE(r.events.wait(1));
  // The changes race with the 1 ms cycles on purpose, so stop is likely to meet one under way. The
  // last pass, i = 19, leaves the microphone unused.
  for (int i = 0; i < 20; ++i) r.probes->set({{"Mic", DeviceKind::microphone, i % 2 == 0}});
  r.module->stop();
  // Taken after stop has returned, so an event from a late cycle would either displace the closing
  // "state" or make the later counts differ.
  auto before = r.events.all();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back().name, "state");
  EXPECT_EQ(before.back().payload, (Json{{"camera", nullptr}, {"microphone", nullptr}}));
  EXPECT_EQ(r.events.all().size(), before.size());
  // A second stop does nothing; a toggle while stopped neither.
  r.module->stop();
  r.module->on_toggle("pet_alert", true);
  EXPECT_EQ(r.events.all().size(), before.size());
}

TEST(AvmonitorModuleTest, TogglesWhileRunning) {
  Rig r;
  ASSERT_TRUE(r.module->start(r.context({{"history", true}, {"pet_alert", false}})).ok());
  r.module->on_toggle("pet_alert", true);
  ASSERT_TRUE(r.events.wait(1));
  // Nothing is in use, so the first event has to come from the toggle; a "state" sent at start
  // would carry false here and fail the test.
  EXPECT_EQ(r.events.all()[0].payload["pet_alert"], true);
  fs::create_directories(r.dir);
  // No session was recorded, so the test writes the history file itself. It is looked for right
  // after the toggle, which must therefore have deleted it before returning.
  std::ofstream(r.dir / "camera_mic_history.json") << "[]";
  r.module->on_toggle("history", false);
  EXPECT_FALSE(fs::exists(r.dir / "camera_mic_history.json"));
  r.module->stop();
}

}  // namespace
}  // namespace tw
