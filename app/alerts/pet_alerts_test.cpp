/*
 * Drives PetAlerts without real threads or waiting: the harness gives it callbacks that only queue
 * jobs and timers, so a test decides when they run. A change to the alert state puts a job in
 * `spawned`; running that job asks for the emoji at that moment and adds the answer to
 * `delivered`. Two table tests call choose_alert and camera_mic_emoji directly.
 */
#include "app/alerts/pet_alerts.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

// Threads held back until the test runs them, in any order it likes.
struct Harness {
  double clock = 1000;
  std::vector<std::function<void()>> spawned;
  // Due time on `clock` and the job: a badge set at 1000 stores its refresh under 1301.
  std::vector<std::pair<double, std::function<void()>>> timers;
  std::vector<std::optional<std::string>> delivered;
  std::vector<std::string> counts;
  // Declared last, so the members its callbacks write to exist before it. The callbacks hold
  // `this`, so a Harness must stay where it was made.
  PetAlerts alerts{PetAlerts::Env{
      [this] { return clock; },
      [this](std::function<void()> job) { spawned.push_back(std::move(job)); },
      [this](double s, std::function<void()> job) { timers.emplace_back(clock + s, std::move(job)); },
      [this](const std::function<std::optional<std::string>()>& choose) { delivered.push_back(choose()); },
      [this](std::string_view key) { counts.emplace_back(key); },
  }};

  // Runs every held thread in order; answers the last emoji delivered.
  std::optional<std::string> settle() {
    while (!spawned.empty()) {
      // Taken out first, since a job may spawn another and grow `spawned` during the walk; the
      // outer loop then runs the newcomers.
      auto jobs = std::move(spawned);
      spawned.clear();
      for (auto& job : jobs) job();
    }
    return delivered.empty() ? std::nullopt : delivered.back();
  }
  // Moves the clock on, running the timers that fall due.
  std::optional<std::string> advance(double seconds) {
    clock += seconds;
    std::vector<std::pair<double, std::function<void()>>> keep;
    for (auto& [at, job] : timers) {
      if (at <= clock) {
        job();
      } else {
        keep.emplace_back(at, std::move(job));
      }
    }
    timers = std::move(keep);
    return settle();
  }
};

Json j(const char* text) { return Json::parse(text); }

TEST(PetAlerts, CameraMicEmojiOnlyWithAnExplicitPetAlert) {
  struct Case {
    const char* payload;
    std::optional<std::string> emoji;
  };
  // Only null or a missing key means "not in use", so an empty object counts as use; a `pet_alert`
  // of 1 is refused because it is not a boolean.
  const Case cases[] = {
      {R"({"camera":{},"microphone":{},"pet_alert":true})", kCameraEmoji},
      {R"({"camera":null,"microphone":{"apps":[]},"pet_alert":true})", kMicrophoneEmoji},
      {R"({"microphone":{},"pet_alert":false})", std::nullopt},
      {R"({"microphone":{},"pet_alert":1})", std::nullopt},
      {R"({"microphone":{}})", std::nullopt},
      {R"({"camera":null,"microphone":null,"pet_alert":true})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(camera_mic_emoji(j(c.payload)), c.emoji) << c.payload;
}

TEST(PetAlerts, PriorityOfTheBubble) {
  struct Case {
    AlertState state;
    double now;
    std::optional<std::string> emoji;
  };
  const Case cases[] = {
      {{}, 0, std::nullopt},
      {{std::nullopt, std::nullopt, true}, 0, kAwakeEmoji},
      {{100.0, std::nullopt, true}, 99.9, kNewEmoji},
      {{100.0, std::nullopt, true}, 100, kAwakeEmoji},
      {{100.0, kMicrophoneEmoji, true}, 50, kMicrophoneEmoji},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_alert(c.state, c.now), c.emoji);
}

TEST(PetAlerts, NewBadgeLasts300SecondsThenKeepAwakeReturns) {
  Harness h;
  h.alerts.awake(true);
  EXPECT_EQ(h.settle(), kAwakeEmoji);
  h.alerts.startup_new(true);
  EXPECT_EQ(h.settle(), kNewEmoji);
  // At 1300 the badge is already over, but nothing has asked since 1000, so the answer is still
  // the last delivery.
  EXPECT_EQ(h.advance(300), kNewEmoji) << "no refresh falls due at 300 s";
  EXPECT_EQ(h.delivered.size(), 2u);
  EXPECT_EQ(h.advance(1), kAwakeEmoji) << "the refresh at 301 s sees the badge over";
  EXPECT_EQ(h.counts, std::vector<std::string>{"alert.startup_item"});
}

TEST(PetAlerts, AcknowledgedEndsTheBadgeAndALaterReportExtendsIt) {
  Harness h;
  h.alerts.awake(true);
  h.alerts.startup_new(true);
  h.advance(100);
  h.alerts.startup_new(true);
  // The second report at 1100 moves the end to 1400, so the first refresh, run at 1301, still
  // finds the badge on. The second refresh is due at 1401.
  EXPECT_EQ(h.advance(201), kNewEmoji) << "the first report's refresh comes while the second badge lasts";
  EXPECT_EQ(h.advance(100), kAwakeEmoji);
  h.alerts.startup_new(true);
  h.settle();
  h.alerts.startup_acknowledged();
  EXPECT_EQ(h.settle(), kAwakeEmoji);
  h.alerts.startup_new(false);
  EXPECT_EQ(h.settle(), kAwakeEmoji) << "a report without a pet alert shows nothing";
  // The report without a pet alert returns before it is counted.
  EXPECT_EQ(h.counts.size(), 3u);
}

TEST(PetAlerts, CameraThenOffDeliversNothingStaleWhateverTheOrder) {
  Harness h;
  h.alerts.camera_mic(j(R"({"camera":{},"pet_alert":true})"));
  h.alerts.camera_mic(j(R"({"camera":null,"microphone":null,"pet_alert":true})"));
  ASSERT_EQ(h.spawned.size(), 2u);
  // The second thread reaches the pet first, the first one last.
  h.spawned[1]();
  h.spawned[0]();
  // Both jobs read the state when they run, after the camera was cleared, so neither can bring its
  // emoji back.
  EXPECT_EQ(h.delivered, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(h.counts, std::vector<std::string>{"alert.camera_mic"});
}

}  // namespace
}  // namespace tw
