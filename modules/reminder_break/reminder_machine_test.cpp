/*
 * Drives the reminder machine and the settings reader through GoogleTest cases, with no threads
 * and no real waiting. Each machine case sets up a Timeline with choices, idle time and quiet
 * flags, moves it on by ticks or calls, and compares the events, counts or status that come out.
 * Output passes through take(), so the log keeps the order the machine gave. Unless a case sets
 * its own choices, expected times follow from the defaults: 7200 s of sitting, 1500 s of focus,
 * breaks of 180 and 300 s.
 */
#include "modules/reminder_break/reminder_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw {
namespace {

// A run of 5-second ticks on a fake clock, recording each event with the
// second at which it came.
struct Timeline {
  ReminderMachine machine;
  ReminderChoices choices;
  // Zero means the user is active right now; none stands for an unknown idle time.
  std::optional<double> idle = 0.0;
  QuietFlags quiet;
  double clock = 0;
  int quiet_reads = 0;
  std::vector<std::string> log;  // "t name payload"
  std::vector<std::string> counts;

  // The clock is cut to whole seconds in the log, so an event at 1002.5 would read 1002. Payloads
  // are kept as dumped text, so expected strings must match in key order and spacing too.
  void take(const ReminderOutput& out) {
    for (const auto& e : out.events) log.push_back(std::to_string(static_cast<long>(clock)) + " " + e.name + " " + e.payload.dump());
    counts.insert(counts.end(), out.counts.begin(), out.counts.end());
  }
  // The callbacks hold a pointer to this Timeline and read its fields when called, so a case may
  // change idle or quiet between ticks. Counting the quiet calls lets a case prove that the flags
  // were not read.
  ReminderSensors sensors() {
    return {[this] { return idle; }, [this] {
              ++quiet_reads;
              return quiet;
            }};
  }
  // The clock moves before the machine steps, so an event bears the time at the end of its gap:
  // the tick from 7195 to 7200 logs 7200. The settings are rebuilt from the choices at each step.
  void tick(double gap = 5) {
    clock += gap;
    take(machine.tick(gap, reminder_settings(choices), sensors()));
  }
  // Ticks until `seconds` more have passed.
  void run(double seconds) {
    // Only whole 5-second ticks are made: run(1800) makes 360, and a rest under 5 seconds is left
    // out.
    double end = clock + seconds;
    while (clock + 5 <= end) tick();
  }
  void finish(const std::string& outcome) { take(machine.finish(outcome, reminder_settings(choices))); }
  void preview() { take(machine.preview(reminder_settings(choices), quiet)); }
  void start_focus() { take(machine.start_focus(reminder_settings(choices))); }
  void stop_focus() { take(machine.stop_focus()); }
  Json status() { return machine.status(reminder_settings(choices)); }
};

TEST(ReminderSettings, ReadsChoicesWithFallbacks) {
  struct Case {
    ReminderChoices choices;
    double interval, focus;
    uint32_t brk, focus_brk;
    Intensity intensity;
  };
  // The third row holds near misses that all fall back: "1e3" stops at the e, " 5" fails on its
  // space, and "Light" differs in case. In the fourth, 0.51 minutes is 30.6 s, cut to 30. In the
  // last, a break of -3 minutes becomes 0, and 99999999999 minutes passes 32 bits and becomes
  // UINT32_MAX.
  const Case cases[] = {
      {{}, 7200, 1500, 180, 300, Intensity::medium},
      {{{"interval", "30"}, {"duration", "1"}, {"intensity", "strong"}, {"focus_length", "45"}, {"focus_break", "10"}},
       1800, 2700, 60, 600, Intensity::strong},
      {{{"interval", "abc"}, {"duration", ""}, {"intensity", "Light"}, {"focus_length", "1e3"}, {"focus_break", " 5"}},
       7200, 1500, 180, 300, Intensity::medium},
      {{{"interval", "1.5"}, {"duration", "0.51"}, {"intensity", "light"}}, 90, 1500, 30, 300, Intensity::light},
      {{{"interval", "inf"}, {"duration", "-3"}, {"focus_break", "99999999999"}}, 7200, 1500, 0, UINT32_MAX,
       Intensity::medium},
  };
  for (const Case& c : cases) {
    ReminderSettings s = reminder_settings(c.choices);
    SCOPED_TRACE(testing::PrintToString(c.choices));
    EXPECT_EQ(s.interval_seconds, c.interval);
    EXPECT_EQ(s.focus_seconds, c.focus);
    EXPECT_EQ(s.break_seconds, c.brk);
    EXPECT_EQ(s.focus_break_seconds, c.focus_brk);
    EXPECT_EQ(s.intensity, c.intensity);
  }
}

TEST(ReminderMachine, DefaultBreakComesAt7200ActiveSecondsAndEndsByItself) {
  Timeline t;
  t.run(7195);
  EXPECT_TRUE(t.log.empty());
  EXPECT_EQ(t.quiet_reads, 0) << "the quiet flags are read only when a break is due";
  t.tick();
  // The break runs its 180 s plus the 60 s of kBreakGrace before the machine ends it: 7200 + 180 +
  // 60 = 7440. This end has an empty payload, while one brought by finish() names its outcome.
  t.run(240);
  EXPECT_THAT(t.log, testing::ElementsAre(
                         R"(7200 break {"intensity":"medium","reason":"sitting","sat_minutes":120,"seconds":180,"skip_after":0})",
                         "7440 break_end {}"));
  EXPECT_EQ(t.counts, std::vector<std::string>{"reminder.break_shown"});
  EXPECT_EQ(t.status(), Json::parse(R"({"focus_left_seconds":null,"next_break_in_seconds":7200.0,"on_break":false,"sitting_seconds":0.0})"));
}

TEST(ReminderMachine, IdleAndLongGapsResetSittingTime) {
  struct Case {
    const char* name;
    std::optional<double> idle;
    double gap;
    double sat_after;
  };
  // Each limit is tried on both sides: 300 s idle resets but 299.9 does not, and a gap of 60 s
  // counts in full while 60.5 resets. From 1000 s sat, an ordinary tick gives 1005 and a gap of 0
  // adds nothing.
  const Case cases[] = {
      {"five minutes idle", 300.0, 5, 0},
      {"just under five minutes idle", 299.9, 5, 1005},
      {"idle unknown counts as active", std::nullopt, 5, 1005},
      {"a gap over a minute (sleep)", 0.0, 60.5, 0},
      {"a gap of exactly a minute", 0.0, 60, 1060},
      {"the clock went back", 0.0, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline t;
    t.run(1000);
    t.idle = c.idle;
    t.tick(c.gap);
    EXPECT_EQ(t.status()["sitting_seconds"], Json(c.sat_after));
  }
}

TEST(ReminderMachine, QuietFlagsShapeADueBreak) {
  struct Case {
    const char* name;
    QuietFlags quiet;
    const char* intensity;
    const char* expected;
  };
  // The flags stand in the order full_screen, focus_mode, mirrored. Once a strong break is made
  // light, its skip_after drops from 30 to 0 as well, but its length stays 180.
  const Case cases[] = {
      {"strong waits 30 s before skip", {}, "strong",
       R"(break {"intensity":"strong","reason":"sitting","sat_minutes":30,"seconds":180,"skip_after":30})"},
      {"full screen makes it light", {true, false, false}, "strong",
       R"(break {"intensity":"light","reason":"sitting","sat_minutes":30,"seconds":180,"skip_after":0})"},
      {"focus mode makes it light", {false, true, false}, "medium",
       R"(break {"intensity":"light","reason":"sitting","sat_minutes":30,"seconds":180,"skip_after":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline t;
    t.choices = {{"interval", "30"}, {"intensity", c.intensity}};
    t.quiet = c.quiet;
    t.run(1800);
    // ASSERT stops the case here when the log is empty, since the next line indexes its first
    // entry.
    ASSERT_EQ(t.log.size(), 1u);
    EXPECT_EQ(t.log[0], std::string("1800 ") + c.expected);
  }
}

TEST(ReminderMachine, MirroringDefersTheBreakIn300SecondSteps) {
  Timeline t;
  t.choices = {{"interval", "30"}};
  t.quiet.mirrored = true;
  // The break falls due at 1800, and mirroring takes the sitting time back to 1500. At 2100 it has
  // reached 1800 again and goes back to 1500 once more, so the next try comes at 2400.
  t.run(1800 + 300);
  EXPECT_TRUE(t.log.empty());
  EXPECT_EQ(t.status()["sitting_seconds"], Json(1500.0)) << "tried again at 2100 and deferred once more";
  t.quiet.mirrored = false;
  t.run(300);
  ASSERT_EQ(t.log.size(), 1u);
  EXPECT_THAT(t.log[0], testing::StartsWith("2400 break "));
}

TEST(ReminderMachine, FinishOutcomesSetTheNextBreak) {
  struct Case {
    const char* outcome;
    double next_in;
    std::vector<std::string> counts;
  };
  // Snoozing leaves 300 s until the next break; the others start a full interval. An outcome with
  // no count of its own, such as "later", is still passed on in the event.
  const Case cases[] = {
      {"snoozed", 300, {"reminder.break_snoozed"}},
      {"done", 7200, {"reminder.break_done"}},
      {"skipped", 7200, {"reminder.break_skipped"}},
      {"later", 7200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    Timeline t;
    // A preview puts the machine on a break at second 0 and counts nothing, so the counts below
    // come from finish() alone.
    t.preview();
    t.log.clear();
    t.finish(c.outcome);
    EXPECT_EQ(t.log, std::vector<std::string>{std::string("0 break_end {\"outcome\":\"") + c.outcome + "\"}"});
    // Checked before the run, because the break that follows adds its own count.
    EXPECT_EQ(t.counts, c.counts);
    EXPECT_EQ(t.status()["next_break_in_seconds"], Json(c.next_in));
    t.run(c.next_in);
    EXPECT_EQ(t.log.size(), 2u) << "the next break comes after the interval left";
  }
}

TEST(ReminderMachine, FocusSessionCountsDownInWholeMinutesAndEndsInItsBreak) {
  Timeline t;
  t.idle = 10000.0;  // a session runs down whether or not the user is there
  t.start_focus();
  // Stops 5 s before the end, with 25 events logged: the start and one for each minute from 24
  // down to 1.
  t.run(1495);
  EXPECT_THAT(t.log, testing::ElementsAre(R"(0 focus {"active":true,"minutes":25,"minutes_left":25})",
                                          R"(60 focus {"active":true,"minutes":25,"minutes_left":24})",
                                          // one event per whole minute, the last with 1 minute left
                                          testing::_, testing::_, testing::_, testing::_, testing::_, testing::_,
                                          testing::_, testing::_, testing::_, testing::_, testing::_, testing::_,
                                          testing::_, testing::_, testing::_, testing::_, testing::_, testing::_,
                                          testing::_, testing::_, testing::_, testing::_,
                                          R"(1440 focus {"active":true,"minutes":25,"minutes_left":1})"));
  t.log.clear();
  // The session ends at 1500, where the break is told before the session's end. The break then
  // lasts 300 + 60 s, to 1860.
  t.run(365);
  EXPECT_THAT(t.log, testing::ElementsAre(
                         R"(1500 break {"intensity":"medium","reason":"focus","sat_minutes":25,"seconds":300,"skip_after":0})",
                         R"(1500 focus {"active":false})", "1860 break_end {}"));
  // A focus break counts as reminder.focus_completed, with no reminder.break_shown beside it.
  EXPECT_EQ(t.counts, (std::vector<std::string>{"reminder.focus_started", "reminder.focus_completed"}));
}

TEST(ReminderMachine, FocusSessionRunningOutWhileMirroredGoesOn) {
  Timeline t;
  t.choices = {{"focus_length", "25"}};
  t.start_focus();
  t.run(1495);
  t.quiet.mirrored = true;
  t.log.clear();
  // The session is due to end on this tick, but mirroring gives it 300 s more, told as 5 minutes
  // left of the same 25.
  t.tick();
  EXPECT_EQ(t.log, std::vector<std::string>{R"(1500 focus {"active":true,"minutes":25,"minutes_left":5})"});
  EXPECT_EQ(t.status(), Json::parse(R"({"focus_left_seconds":300.0,"on_break":false})"));
  t.quiet.mirrored = false;
  t.run(300);
  // Only the last entry is compared, as the added minutes and the break log events before it.
  EXPECT_THAT(t.log.back(), testing::StartsWith("1800 focus {\"active\":false}"));
}

// Whatever way a session or a break is left, the shell hears of it, so the
// menu and the pet never keep a session that is gone nor windows of a break
// that is over.
TEST(ReminderMachine, LeavingASessionOrABreakIsAlwaysTold) {
  struct Case {
    const char* name;
    std::function<void(Timeline&)> before;
    std::function<void(Timeline&)> act;
    std::vector<std::string> expected;
  };
  auto in_focus = [](Timeline& t) { t.start_focus(); };
  auto on_break = [](Timeline& t) { t.preview(); };
  // Where one phase replaces another, the order of the two events is part of what is checked.
  // Restarting a session tells only the new one, with no inactive event between.
  const Case cases[] = {
      {"preview during a session", in_focus, [](Timeline& t) { t.preview(); },
       {R"(0 break {"intensity":"medium","reason":"sitting","sat_minutes":120,"seconds":180,"skip_after":0})",
        R"(0 focus {"active":false})"}},
      {"finish during a session", in_focus, [](Timeline& t) { t.finish("done"); },
       {R"(0 break_end {"outcome":"done"})", R"(0 focus {"active":false})"}},
      {"start_focus during a break", on_break, [](Timeline& t) { t.start_focus(); },
       {"0 break_end {}", R"(0 focus {"active":true,"minutes":25,"minutes_left":25})"}},
      {"start_focus during a session starts afresh", in_focus, [](Timeline& t) { t.start_focus(); },
       {R"(0 focus {"active":true,"minutes":25,"minutes_left":25})"}},
      {"stop_focus", in_focus, [](Timeline& t) { t.stop_focus(); }, {R"(0 focus {"active":false})"}},
      {"stop_focus outside a session", on_break, [](Timeline& t) { t.stop_focus(); }, {}},
      {"the module stops during a session", in_focus, [](Timeline& t) { t.take(t.machine.leave()); },
       {R"(0 focus {"active":false})"}},
      {"the module stops during a break", on_break, [](Timeline& t) { t.take(t.machine.leave()); },
       {"0 break_end {}"}},
      {"the module stops while sitting", [](Timeline& t) { t.run(100); },
       [](Timeline& t) { t.take(t.machine.leave()); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline t;
    c.before(t);
    // Setup may have moved the clock and logged events; resetting both leaves only what the act
    // brings, stamped 0.
    t.clock = 0;
    t.log.clear();
    c.act(t);
    EXPECT_EQ(t.log, c.expected);
  }
}

TEST(ReminderMachine, StatusByPhase) {
  Timeline t;
  t.run(1000);
  // Status is compared as text here, so the exact set of keys counts: sitting_seconds and
  // next_break_in_seconds appear only while sitting.
  EXPECT_EQ(t.status().dump(),
            R"({"focus_left_seconds":null,"next_break_in_seconds":6200.0,"on_break":false,"sitting_seconds":1000.0})");
  t.start_focus();
  t.tick(2.5);
  EXPECT_EQ(t.status().dump(), R"({"focus_left_seconds":1498.0,"on_break":false})") << "1497.5 rounds away from zero";
  t.preview();
  EXPECT_EQ(t.status().dump(), R"({"focus_left_seconds":null,"on_break":true})");
}

TEST(ReminderMachine, PreviewIgnoresMirroringButNotFullScreen) {
  Timeline t;
  t.choices = {{"intensity", "strong"}};
  t.quiet = {false, false, true};
  t.preview();
  t.quiet = {true, false, false};
  // The first preview's break is still open here, and the second starts without a break_end
  // between them, as the two matchers below require.
  t.preview();
  EXPECT_THAT(t.log, testing::ElementsAre(testing::HasSubstr(R"("intensity":"strong")"),
                                          testing::HasSubstr(R"("intensity":"light")")));
  EXPECT_TRUE(t.counts.empty()) << "preview counts nothing";
}

}  // namespace
}  // namespace tw
