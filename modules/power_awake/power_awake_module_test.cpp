/*
 * Drives a real AwakeModule, worker thread included, with a fake clock, fake counters and a fake
 * power inhibitor, and checks its answers, its events and the holds still alive. A run normally
 * gives two events, its begin and its end, and the tests wait for a number of events to keep in
 * step with the worker. Tests on run length let each wait advance the clock; tests on stopping and
 * restarting hold it, so a run lasts until it is told to end.
 */
#include "modules/power_awake/power_awake_module.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <vector>

#include "platform/power/power_inhibitor_fake.h"
#include "platform/probes/probes_fake.h"

namespace tw {
namespace {

constexpr uint64_t kT0 = 1'000'000;

// A clock the test owns. Advancing, each cycle's wait moves it on by 5 s,
// so a run's 12 hours pass in a moment; held, a wait lasts until the run is
// stopped and the test moves the clock itself.
struct FakeClock {
  // Atomic because the run's thread advances and reads it while the test's thread may read it too.
  std::atomic<uint64_t> ms{kT0 * 1000};
  std::atomic<bool> advancing{true};

  uint64_t now() const { return ms.load() / 1000; }
  void set(uint64_t secs) { ms = secs * 1000; }
  bool wait(const StopSignal& signal) {
    // The predicate never holds, so only a stop ends this wait; the negation turns that into the
    // true which AwakeEnv::wait gives for a stop.
    if (!advancing) return !signal.wait_until([] { return false; });
    ms += 5000;
    return signal.stopped();
  }
};

// Probes whose counters follow the fake clock.
struct ClockProbes final : ActivityProbes {
  // By default there are no counters, which a timeline reads as never busy. The argument is the
  // number of seconds since kT0.
  std::function<std::optional<uint64_t>(uint64_t)> bytes = [](uint64_t) { return std::nullopt; };
  std::function<std::optional<CpuTicks>(uint64_t)> cpu = [](uint64_t) { return std::nullopt; };
  FakeClock* clock = nullptr;

  std::vector<DisplayId> active_displays() override { return {}; }
  bool any_display_mirrored() override { return false; }
  std::optional<double> idle_seconds() override { return std::nullopt; }
  std::optional<Rect> fullscreen_front_window() override { return std::nullopt; }
  std::vector<Rect> display_bounds(std::span<const DisplayId>) override { return {}; }
  // Unsigned subtraction: the clock must not be set before kT0, or the elapsed time wraps.
  std::optional<CpuTicks> cpu_ticks() override { return cpu(clock->now() - kT0); }
  std::optional<uint64_t> received_bytes() override { return bytes(clock->now() - kT0); }
  std::optional<Point> pointer_location() override { return std::nullopt; }
};

struct Event {
  Json payload;
  uint64_t at;  // the fake clock when it was emitted
};

class AwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed before any run that reads a counter, since the probes follow this pointer without a
    // check.
    probes_->clock = &clock_;
    AwakeEnv env;
    env.inhibitor = inhibitor_;
    env.probes = probes_;
    env.now = [this] { return clock_.now(); };
    env.wait = [this](const StopSignal& s) { return clock_.wait(s); };
    module_ = std::make_unique<AwakeModule>(std::move(env));
  }
  void TearDown() override {
    // Destroying the module ends its run and waits for the thread, which still uses the clock and
    // the sink; only then is the count of holds final. Left to the fixture's destructor, events_,
    // cv_ and mutex_ would go before module_, as they are declared after it.
    module_.reset();
    EXPECT_EQ(inhibitor_->live(), 0) << "a hold outlived its run";
  }

  void start_module(bool keep_display = true) {
    // The begin is emitted from the test's thread and the end from the run's, so the list needs
    // the mutex.
    auto sink = std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      EXPECT_EQ(e.module, "power.awake");
      EXPECT_EQ(e.name, "state");
      std::lock_guard lock(mutex_);
      events_.push_back({e.payload, clock_.now()});
      cv_.notify_all();
    });
    ASSERT_TRUE(module_->start({"power.awake", sink, run_inline(), {{"keep_display", keep_display}}, {}}).ok());
  }

  Result<Json> call(const std::string& method, Json args = Json::object()) { return module_->call(method, args); }

  // The events once there are n.
  std::vector<Event> events(size_t n) {
    std::unique_lock lock(mutex_);
    // Waits without a timeout, so ask only for a count the runs are bound to reach. The list
    // returned may be longer than n, which lets a test check that nothing extra came.
    cv_.wait(lock, [&] { return events_.size() >= n; });
    return events_;
  }

  // Begins a run at kT0 and gives the event that ends it.
  Event run_to_end(Json mode) {
    // Set before the start, because the module reads the run's starting time from this clock.
    clock_.set(kT0);
    auto r = call("start", std::move(mode));
    EXPECT_TRUE(r.ok());
    // Takes the second event of the list, so events of earlier runs must be cleared first.
    return events(2)[1];
  }

  FakeClock clock_;
  std::shared_ptr<FakePowerInhibitor> inhibitor_ = std::make_shared<FakePowerInhibitor>();
  std::shared_ptr<ClockProbes> probes_ = std::make_shared<ClockProbes>();
  std::unique_ptr<AwakeModule> module_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

TEST_F(AwakeTest, MinutesRunsEndDoneOrAtTheLimit) {
  start_module();
  // 0 minutes is one minute.
  auto r = call("start", {{"mode", "minutes"}, {"minutes", 0}});
  ASSERT_TRUE(r.ok());
  // The answer repeats the 0 that was asked for; only the end time shows the minute it became.
  EXPECT_EQ(*r, (Json{{"active", true}, {"ends_at", kT0 + 60}, {"minutes", 0}, {"mode", "minutes"}}));
  auto end = events(2)[1];
  // The twelfth cycle, at 60 s, is the first to reach ends_at.
  EXPECT_EQ(end.at, kT0 + 60);
  EXPECT_EQ(end.payload, (Json{{"active", false}, {"ended", "done"}, {"minutes", 0}, {"mode", "minutes"}}));
  EXPECT_EQ(*call("status"), end.payload);
}

TEST_F(AwakeTest, LongMinutesAndForeverEndAtTheTwelveHourLimit) {
  start_module();
  clock_.set(kT0);
  auto r = call("start", {{"mode", "minutes"}, {"minutes", 5000}});
  // The end is capped at a day, while the minutes are reported as asked.
  EXPECT_EQ((*r)["ends_at"], kT0 + 86400);
  EXPECT_EQ((*r)["minutes"], 5000);
  auto end = events(2)[1];
  // At 43195 s the run is still within the 43199 allowed; the next cycle, at 43200 s, is past it,
  // long before ends_at.
  EXPECT_EQ(end.at, kT0 + 43200);
  EXPECT_EQ(end.payload["ended"], "limit");

  clock_.set(kT0);
  ASSERT_TRUE(call("start", {{"mode", "forever"}}).ok());
  // The first run left two events, so this run's end is the fourth.
  end = events(4)[3];
  EXPECT_EQ(end.at, kT0 + 43200);
  EXPECT_EQ(end.payload, (Json{{"active", false}, {"ended", "limit"}, {"mode", "forever"}}));
}

TEST_F(AwakeTest, DownloadsEndTwoMinutesIntoTheQuietAfterABusySpell) {
  start_module();
  // 300000 B/s for the first cycle, then 40000 B/s.
  probes_->bytes = [](uint64_t t) -> std::optional<uint64_t> {
    // Both branches meet at 1500000 bytes at 5 s. The second cycle reads 1700000, and 200000 / 5 =
    // 40000 B/s is under the quiet bound of 50000.
    return t <= 5 ? 300000 * t : 1500000 + 40000 * (t - 5);
  };
  auto end = run_to_end({{"mode", "downloads"}});
  // The quiet spell starts at the second cycle (10 s) and is older than
  // 119 s at 130 s.
  EXPECT_EQ(end.at, kT0 + 130);
  EXPECT_EQ(end.payload["ended"], "done");
}

TEST_F(AwakeTest, DownloadsOnAQuietNetworkOrWithoutCountersEndAfterTenMinutes) {
  start_module();
  probes_->bytes = [](uint64_t t) -> std::optional<uint64_t> { return 1000 * t; };
  // 1000 B/s never counts as busy, so the run ends at the first cycle later than 599 s.
  EXPECT_EQ(run_to_end({{"mode", "downloads"}}).at, kT0 + 600);

  // The previous run has reported its end, so its thread adds nothing more to the list.
  events_.clear();
  probes_->bytes = [](uint64_t) { return std::nullopt; };
  // The braces make a one-element array, so this also covers the array form of a mode without
  // minutes.
  auto end = run_to_end({"downloads"});
  EXPECT_EQ(end.at, kT0 + 600);
  EXPECT_EQ(end.payload["ended"], "done");
}

TEST_F(AwakeTest, IdleEndsAfterQuietButNotAtASteadyMiddleLoad) {
  start_module();
  // Load 0.5 in the first cycle, then `later`, in ticks of 100 per second.
  auto load = [](double later) {
    return [later](uint64_t t) -> std::optional<CpuTicks> {
      // The first cycle has 250 busy ticks of 500, load 0.5. With `later` at 0.05 each further
      // cycle adds 25 of 500, which is quiet.
      double busy = t <= 5 ? 50.0 * t : 250 + later * 100 * (t - 5);
      return CpuTicks{static_cast<uint64_t>(busy), 100 * t};
    };
  };
  probes_->cpu = load(0.05);
  EXPECT_EQ(run_to_end({{"mode", "idle"}}).at, kT0 + 130);

  events_.clear();
  probes_->cpu = load(0.2);
  auto end = run_to_end({{"mode", "idle"}});
  // Load 0.2 lies between the two bounds, so no quiet spell ever begins; and as the first cycle
  // was busy, the ten-minute rule no longer applies. Only the limit is left.
  EXPECT_EQ(end.at, kT0 + 43200);
  EXPECT_EQ(end.payload["ended"], "limit");
}

TEST_F(AwakeTest, ASecondStartEndsTheFirstRunThenBeginsAnother) {
  // With the clock held, neither run can end by itself, so each end seen here comes from a start
  // or a stop.
  clock_.advancing = false;
  start_module();
  ASSERT_TRUE(call("start", {{"mode", "forever"}}).ok());
  ASSERT_TRUE(call("start", {{"mode", "idle"}}).ok());
  // The second start waits for the first run's thread before it begins, so the order is fixed:
  // begin, end, begin.
  auto got = events(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].payload, (Json{{"active", false}, {"ended", "stopped"}, {"mode", "forever"}}));
  EXPECT_EQ(got[2].payload, (Json{{"active", true}, {"mode", "idle"}}));
  EXPECT_EQ(inhibitor_->live(), 1);

  // "stop" ends it; a second "stop" answers the same and reports nothing.
  auto stopped = call("stop");
  EXPECT_EQ(*stopped, (Json{{"active", false}, {"ended", "stopped"}, {"mode", "idle"}}));
  // With no run left, stop only reads the stored status, which keeps the last mode and reason.
  EXPECT_EQ(*call("stop"), *stopped);
  EXPECT_EQ(events(4).size(), 4u);
  EXPECT_EQ(inhibitor_->live(), 0);
}

TEST_F(AwakeTest, KeepDisplaySwitchRestartsARunWithTheRemainingWholeMinutes) {
  clock_.advancing = false;
  start_module(true);
  // Switching with no run on only stores the value.
  module_->on_toggle("keep_display", false);
  module_->on_toggle("keep_display", true);
  // The inhibitor notes the display flag of each hold asked for; none was, so no run was begun.
  EXPECT_TRUE(inhibitor_->asked().empty());

  clock_.set(kT0);
  ASSERT_TRUE(call("start", {{"mode", "minutes"}, {"minutes", 2}}).ok());
  clock_.set(kT0 + 30);  // 90 s left
  module_->on_toggle("keep_display", false);
  auto got = events(3);
  EXPECT_EQ(got[1].payload["ended"], "stopped");
  // 90 s left round up to (90 + 59) / 60 = 2 whole minutes, counted from the switch, so the new
  // run ends 30 s later than the first would have.
  EXPECT_EQ(got[2].payload,
            (Json{{"active", true}, {"ends_at", kT0 + 30 + 120}, {"minutes", 2}, {"mode", "minutes"}}));
  // The first hold kept the display on, the second does not.
  EXPECT_EQ(inhibitor_->asked(), (std::vector<bool>{true, false}));
  EXPECT_EQ(inhibitor_->live(), 1);
}

TEST_F(AwakeTest, BadArgumentsLeaveARunningRunUntouched) {
  clock_.advancing = false;
  start_module();
  ASSERT_TRUE(call("start", {{"mode", "forever"}}).ok());
  const std::string u32 = "expected u32";
  // Pairs refused arguments with the exact text expected. 4294967296 is one more than a u32 can
  // hold.
  struct Case {
    Json args;
    std::string detail;
  } cases[] = {
      {{{"mode", "soon"}}, "unknown variant `soon`, expected one of `minutes`, `forever`, `downloads`, `idle`"},
      {{{"mode", "minutes"}}, "missing field `minutes`"},
      {{{"minutes", 5}}, "missing field `mode`"},
      {{{"mode", "minutes"}, {"minutes", -1}}, "invalid value: integer `-1`, " + u32},
      {{{"mode", "minutes"}, {"minutes", 1.5}}, "invalid type: floating point `1.5`, " + u32},
      {{{"mode", "minutes"}, {"minutes", 4294967296ull}}, "invalid value: integer `4294967296`, " + u32},
      {{{"mode", 3}}, "invalid type: integer `3`, expected a string"},
      {Json("forever"), "invalid type: string \"forever\", expected internally tagged enum Mode"},
      {Json::array({"minutes"}), "invalid length 0, expected struct variant Mode::minutes with 1 element"},
      {Json::array({"forever", 1}), "invalid length 2, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // Arguments are read before the module's start method runs, so a refusal never gets as far as
    // ending the current run.
    auto r = call("start", c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), bad_args("start", c.detail)) << c.args.dump();
  }
  // A member given twice never reaches the module: the call's reader refuses it.
  auto twice = parse_json(R"({"mode":"forever","mode":"idle"})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().what, "duplicate field `mode`");

  // Still only the begin of the "forever" run: no refused call reported anything.
  EXPECT_EQ(events(1).size(), 1u);
  EXPECT_EQ(*call("status"), (Json{{"active", true}, {"mode", "forever"}}));
  EXPECT_EQ(inhibitor_->live(), 1);

  // The array form and members in any order, with others ignored.
  auto r = call("start", Json::array({"minutes", 5}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["minutes"], 5);
  // The negative minutes would be refused in a "minutes" run; here they are ignored along with
  // "zzz".
  EXPECT_TRUE(call("start", {{"zzz", 1}, {"mode", "downloads"}, {"minutes", -7}}).ok());
  auto other = call("nap");
  EXPECT_EQ(other.error(), unknown_method("power.awake", "nap"));
}

TEST_F(AwakeTest, RefusedHoldsAndStoppedModulesFailWithoutAState) {
  // The fixture builds the module without starting it, so there is no context yet and no hold is
  // asked for.
  auto r = call("start", {{"mode", "forever"}});
  EXPECT_EQ(r.error(), not_running("power.awake"));
  EXPECT_EQ(*call("status"), (Json{{"active", false}}));

  clock_.advancing = false;
  start_module();
  inhibitor_->fail_with("org.freedesktop.DBus.Error.ServiceUnknown: no logind");
  r = call("start", {{"mode", "forever"}});
  EXPECT_EQ(r.error(), awake_failed("org.freedesktop.DBus.Error.ServiceUnknown: no logind"));
  // The status is written only once the hold is taken and the thread started, so a refused hold
  // leaves it as it was.
  EXPECT_EQ(*call("status"), (Json{{"active", false}}));

  // The module's stop ends a run that is on.
  inhibitor_->fail_with(std::nullopt);
  ASSERT_TRUE(call("start", {{"mode", "forever"}}).ok());
  // The run's thread has its own copy of the context, and stop waits for it before dropping the
  // module's, so the end is still reported.
  module_->stop();
  auto got = events(2);
  EXPECT_EQ(got[1].payload["ended"], "stopped");
  EXPECT_EQ(inhibitor_->live(), 0);
}

}  // namespace
}  // namespace tw
