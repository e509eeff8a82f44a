/*
 * Drives the module and its real thread in simulated time, so half an hour of sitting passes at
 * once. Ticker supplies the clock and the waits, and lets the thread through one tick at a time;
 * Recorder gathers the events as text; ModuleFixture joins both to fake probes. A test starts the
 * module, steps the ticker or calls methods, then takes the events. Before a restart the ticker
 * must forget the old thread's signal.
 */
#include "modules/reminder_break/reminder_break_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "platform/probes/probes_fake.h"

namespace tw {
namespace {

// The thread's clock and waits, stepped by the test: each `step` lets one
// wait end, advancing the clock by 5 s, and returns once the tick it starts
// has finished (the thread is back in its next wait).
class Ticker {
 public:
  ReminderEnv env(std::shared_ptr<FakeProbes> probes) {
    ReminderEnv e;
    e.probes = std::move(probes);
    e.focus_mode = [] { return false; };
    e.now = [this] { return clock_.load(); };
    e.wait = [this](const StopSignal& signal) {
      {
        // The count goes up before the thread blocks, which tells `step` that the previous tick is
        // over. The lock is let go before the wait below, or `step` could not get in to issue a
        // ticket.
        std::lock_guard lock(mutex_);
        signal_ = &signal;
        ++waits_;
      }
      changed_.notify_all();
      // A wait that ends without a ticket was ended by stop, and true passes that on to the
      // module's loop.
      if (!signal.wait_until([&] { return tickets_ > 0; })) return true;
      signal.update([&] { --tickets_; });
      // Moved only once a ticket is spent, so the module measures a gap of exactly 5 s for each
      // tick.
      clock_ = clock_ + 5;
      return false;
    };
    return e;
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return signal_ != nullptr; });
      // Read before the ticket is issued, while the thread is in its wait. With the thread in wait
      // 1 the target is 2, reached only after the tick between them has finished.
      int target = waits_ + 1;
      signal_->update([&] { ++tickets_; });
      changed_.wait(lock, [&] { return waits_ >= target; });
    }
  }
  // Waits until a new thread has reached its first wait.
  void wait_for_thread(int waits) {
    // `waits_` is not reset by a restart, so the argument counts the waits of all threads so far.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waits_ >= waits; });
  }
  // Call it before the new start: afterwards it could wipe out the new thread's signal, and
  // without it a `step` could use the signal of a run that has ended.
  void forget_thread() {
    std::lock_guard lock(mutex_);
    signal_ = nullptr;
  }
  std::atomic<double> clock_{1000};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const StopSignal* signal_ = nullptr;
  int waits_ = 0;
  int tickets_ = 0;  // guarded by the signal's lock
};

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  EventSink sink() {
    return std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard lock(mutex);
      events.push_back(e.name + " " + e.payload.dump());
    });
  }
  // Empties the list as it reads it, so each check sees only what came since the one before.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

struct ModuleFixture : testing::Test {
  std::shared_ptr<FakeProbes> probes = std::make_shared<FakeProbes>();
  Ticker ticker;
  Recorder recorder;
  // Declared last and so destroyed first: its destructor joins the thread, which uses the probes,
  // the ticker and the recorder until then.
  ReminderModule module{ticker.env(probes)};

  ModuleContext context(ReminderChoices choices = {}) {
    ModuleContext c;
    c.id = "reminder.break";
    c.events = recorder.sink();
    c.main_runner = run_inline();
    c.choices = std::move(choices);
    return c;
  }
  Json call(const std::string& method, Json args = nullptr) {
    auto r = module.call(method, std::move(args));
    EXPECT_TRUE(r.ok()) << method;
    return r.ok() ? r.value() : Json();
  }
};

TEST_F(ModuleFixture, MethodsNeedAStartedModule) {
  for (const char* method : {"status", "finish", "preview", "start_focus", "stop_focus"}) {
    auto r = module.call(method, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.module.not_running") << method;
  }
  ASSERT_TRUE(module.start(context()).ok());
  auto r = module.call("nope", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key(), "error.module.unknown_method");
  module.stop();
}

TEST_F(ModuleFixture, TicksBringTheBreakAndChoicesTakeEffectAtTheNextTick) {
  ASSERT_TRUE(module.start(context({{"interval", "30"}})).ok());
  // 359 ticks of 5 s make 1795 s, one tick short of the 30 minutes.
  ticker.step(359);
  EXPECT_EQ(call("status")["sitting_seconds"], Json(1795.0));
  // Raises the limit from 1800 to 1860 s. The next tick reaches 1800 and stays silent; 12 more add
  // the missing 60 s and bring the break.
  module.on_choice("interval", "31");
  ticker.step();
  EXPECT_TRUE(recorder.take().empty());
  ticker.step(12);
  EXPECT_THAT(recorder.take(), testing::ElementsAre(testing::StartsWith("break {")));
  module.stop();
}

TEST_F(ModuleFixture, FinishReadsItsOutcomeLeniently) {
  ASSERT_TRUE(module.start(context()).ok());
  // No break is running in any of these rounds: `finish` answers with a "break_end" in every
  // phase.
  for (Json args : {Json(nullptr), Json::parse(R"({"outcome":5})"), Json::parse(R"({"outcome":"skipped"})")}) {
    EXPECT_EQ(call("finish", args), Json::object());
  }
  EXPECT_THAT(recorder.take(), testing::ElementsAre(R"(break_end {"outcome":"done"})", R"(break_end {"outcome":"done"})",
                                                    R"(break_end {"outcome":"skipped"})"));
  module.stop();
}

TEST_F(ModuleFixture, StopEndsABreakOrSessionAndNothingComesAfter) {
  ASSERT_TRUE(module.start(context()).ok());
  call("preview");
  // 15 s are far less than the 3-minute break, so the "break_end" below comes from stop and not
  // from a tick. It carries no outcome.
  ticker.step(3);
  module.stop();
  EXPECT_THAT(recorder.take(), testing::ElementsAre(testing::StartsWith("break {"), "break_end {}"));
  EXPECT_FALSE(module.running());

  ticker.forget_thread();
  ASSERT_TRUE(module.start(context()).ok());
  // The first run used four waits, its first and one after each of the three steps, so the fifth
  // is the new thread's first.
  ticker.wait_for_thread(5);
  call("start_focus");
  EXPECT_EQ(call("status")["focus_left_seconds"], Json(1500.0)) << "a restart begins afresh";
  module.stop();
  EXPECT_THAT(recorder.take(), testing::ElementsAre(testing::StartsWith("focus {\"active\":true"), R"(focus {"active":false})"));
  module.stop();
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(ModuleFixture, StartStopsTheEarlierRunFirst) {
  ASSERT_TRUE(module.start(context()).ok());
  call("start_focus");
  // The first run is still going here; the start below stops it and joins its thread.
  ticker.forget_thread();
  ASSERT_TRUE(module.start(context()).ok());
  EXPECT_THAT(recorder.take(), testing::ElementsAre(testing::StartsWith("focus {\"active\":true"), R"(focus {"active":false})"));
  EXPECT_EQ(call("status")["on_break"], Json(false));
  EXPECT_EQ(call("status")["sitting_seconds"], Json(0.0));
  module.stop();
}

TEST_F(ModuleFixture, StatusSaysWhetherTheDesktopShowsTimeAway) {
  ASSERT_TRUE(module.start(context()).ok());
  EXPECT_EQ(call("status")["idle_seen"], Json(true));
  // Changed in mid-run: the status asks the probes at each call instead of keeping the answer from
  // start.
  probes->update([](FakeProbes::State& s) { s.idle_seen = false; });
  EXPECT_EQ(call("status")["idle_seen"], Json(false));
  module.stop();
}

TEST_F(ModuleFixture, ChoicesBeforeStartAreIgnored) {
  module.on_choice("interval", "30");
  ASSERT_TRUE(module.start(context()).ok());
  // The default of 120 minutes; had the early choice been kept, this would be 1800.
  EXPECT_EQ(call("status")["next_break_in_seconds"], Json(7200.0));
  module.stop();
}

TEST(ReminderClock, MonotonicSecondsAdvance) {
  double a = monotonic_seconds();
  double b = monotonic_seconds();
  // Two readings may fall on the same instant, so equality is allowed.
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace tw
