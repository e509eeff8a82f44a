/*
 * Drives App through whole scenarios against a recording shell port, fake modules and a temporary
 * data directory, then checks a few pure helpers on their own. A page call goes in as JSON, and
 * its reply comes back as a job that the test thread must drain, playing the main thread. Much of
 * App's work runs on its own threads, so most effects are polled for, while checks made without a
 * wait require that the effect is complete when the call returns. The tray's status lines are
 * reached through the free function tray_status() and not through the fixture, so tests that set
 * them also clear them.
 */
#include "app/runtime/app.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/i18n/catalogues.h"
#include "core/host/host_test_support.h"
#include "core/testing/patience.h"
#include "platform/basics/basics.h"

namespace tw {
namespace {

using tw::testing::FakeModule;
using tw::testing::manifest_for;
using tw::testing::slurp;
using tw::testing::TempDir;
using V = std::vector<std::string>;

// Stands in for the GTK shell: records what the application asks of it.
struct FakePort : ShellPort {
  // Held while calls and last_menu are written, because menu refreshes arrive from App's threads
  // while the test thread reads. It is not recursive, so no method here calls note while holding
  // it.
  std::mutex m;
  V calls;
  // Both stay unset until the shell is handed a menu, which keeps "no menu yet" apart from an
  // empty one. first_menu is what create_tray got, last_menu the newest replacement.
  std::optional<MenuModel> first_menu, last_menu;
  int menus = 0;
  // Flattens each request into one space-separated line that tests match exactly: quit(0) becomes
  // "quit 0".
  void note(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
  }
  void quit(int code) override { note("quit " + std::to_string(code)); }
  void emit(std::string event, std::string payload) override { note("emit " + event + " " + payload); }
  void emit_to(std::string label, std::string event, std::string payload) override {
    note("emit_to " + label + " " + event + " " + payload);
  }
  // Leaves no line in calls. The counter tells a rebuild from no rebuild even when the new menu
  // equals the old one.
  void show_tray_menu(MenuModel menu, std::string tooltip) override {
    std::lock_guard l(m);
    last_menu = std::move(menu);
    ++menus;
  }
  void request_main_window() override { note("request_main_window"); }
  void open_main_window() override { note("open_main_window"); }
  Status create_tray(const std::filesystem::path&, const MenuModel& menu, const std::string& tooltip) override {
    first_menu = menu;
    note("create_tray " + tooltip);
    return {};
  }
  // Matches a whole line, not a prefix, so the payload's JSON must agree to the character.
  bool saw(const std::string& s) {
    std::lock_guard l(m);
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  }
};

// Polls up to 500 times with 5 ms between tries, about 2.5 seconds, then tries once more. The
// predicate runs many times and may do work itself, as the job draining in call() does.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Separators become "-", so a comparison checks their position as well as the order of the
// entries.
std::vector<std::string> ids(const MenuModel& m) {
  V out;
  for (const MenuEntry& e : m) out.push_back(e.kind == MenuEntry::Kind::separator ? "-" : e.id);
  return out;
}

struct AppFixture : ::testing::Test {
  TempDir dir;
  ApplicationContext context = ApplicationContext::build();
  // One log shared by all four fake modules, with lines such as "disk.usage start". It has no lock
  // of its own; see logged().
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<AppState> state;
  std::unique_ptr<App> app;
  FakePort port;
  std::mutex jobs_mutex;
  // Jobs that App posts to the main thread. They run only when call(), or a test's own loop,
  // drains them.
  std::deque<Job> jobs;
  std::mutex usage_mutex;
  std::map<std::string, uint64_t> usage;
  int dims_set = 0, quick_key_registered = 0;
  // Copied into the options by make(), so a test that wants another period sets it first.
  std::chrono::steady_clock::duration countdown_period = std::chrono::seconds(60);

  // Called by each test rather than from SetUp, so that the launch arguments and the fields above
  // can be chosen first. It does not call setup(); tests that need the shell port do that
  // themselves.
  void make(V args = {"tidewell"}) {
    // The system language decides where nothing is stored: English here.
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(v);
    // LANG has the lowest precedence of these variables, so it takes effect only once the others
    // are gone.
    setenv("LANG", "C.UTF-8", 1);
    // The modules differ in what starts them: disk.usage runs only with the window, power.awake is
    // resident and also runs in the background, and app.update is resident but disabled by
    // default, so it starts in neither case.
    std::vector<std::unique_ptr<Module>> modules;
    ModuleManifest disk = manifest_for("disk.usage");
    ModuleManifest awake = manifest_for("power.awake");
    awake.resident = true;
    ModuleManifest pet = manifest_for("pet.desktop");
    pet.toggles.push_back({"in_pro", "t", false});
    ModuleManifest off = manifest_for("app.update");
    off.resident = true;
    off.default_enabled = false;
    for (auto& m : {disk, awake, pet, off}) modules.push_back(std::make_unique<FakeModule>(m, log));
    auto env = std::make_shared<FakePlatformEnv>(dir.path());
    auto host = ModuleHost::create(std::move(modules), env);
    ASSERT_TRUE(host.ok());
    state = std::make_unique<AppState>(std::move(host).value(), env);
    ShellHooks hooks;
    // Adds up per key under a lock, because counts can come from App's worker threads while a test
    // reads them.
    hooks.usage_count = [this](std::string_view key, uint64_t n) {
      std::lock_guard l(usage_mutex);
      usage[std::string(key)] += n;
    };
    hooks.usage_set_dimensions = [this](std::map<std::string, std::string>) { ++dims_set; };
    hooks.register_quick_key = [this] { ++quick_key_registered; };
    AppOptions options;
    options.args = std::move(args);
    options.data_dir = dir.path();
    options.main_runner = run_inline();
    // Queues without running, so a job cannot run inside the call that posted it.
    options.post_to_main = [this](Job j) {
      std::lock_guard l(jobs_mutex);
      jobs.push_back(std::move(j));
    };
    // More than one worker lets page calls overlap, which the test of changes fired together
    // depends on.
    options.ipc_workers = 2;
    options.countdown_period = countdown_period;
    // App keeps references to the context and the state, so both must outlive it.
    app = std::make_unique<App>(context, *state, std::move(hooks), std::move(options));
  }

  // The order matters. App refers to the state, and its threads use the port, the job queue and
  // the usage map, which are declared after it and would otherwise be destroyed before it.
  void TearDown() override {
    app.reset();
    state.reset();
  }

  // Checks contains first, since operator[] alone would insert a zero entry for a key that was
  // never counted.
  uint64_t used(const std::string& key) {
    std::lock_guard l(usage_mutex);
    return usage.contains(key) ? usage[key] : 0;
  }

  // A page call, answered through the fake main thread.
  std::string call(const std::string& cmd, const std::string& args = "{}") {
    std::optional<std::string> reply;
    // args is pasted in as raw JSON, so it must already be valid: call("take_pending_view") sends
    // {"cmd":"take_pending_view","args":{}}.
    app->page_call("main", R"({"cmd":")" + cmd + R"(","args":)" + args + "}", [&](std::string r) { reply = r; });
    eventually([&] {
      std::deque<Job> now;
      {
        std::lock_guard l(jobs_mutex);
        // Takes the whole queue under the lock and runs it after release, so a job that posts
        // another does not deadlock on jobs_mutex. The new job waits for the next poll.
        now.swap(jobs);
      }
      for (Job& j : now) j();
      return reply.has_value();
    });
    return reply.value_or("<no reply>");
  }

  bool logged(const std::string& line) {
    // Reads the log under the host lock, the one host operations run under. That lock is not
    // re-entrant, so this must not be called from inside with_host.
    return state->with_host([&](ModuleHost&) { return std::find(log->begin(), log->end(), line) != log->end(); });
  }
  size_t log_count(const std::string& line) {
    return state->with_host([&](ModuleHost&) { return std::count(log->begin(), log->end(), line); });
  }
  // The pet's alert bubble follows keep-awake on threads of their own, which
  // use the app: a test that sends keep-awake states waits for them to reach
  // the pet before the app goes.
  void wait_for_pet_alerts(size_t n) {
    // Waits for at least n lines in total, so callers add the number they expect to a count taken
    // beforehand.
    ASSERT_TRUE(tw::testing::eventually([&] { return log_count("pet.desktop call set_alert") >= n; }));
  }
  // Whether the tray's newest menu has the entry.
  bool menu_offers(const std::string& id) {
    // False until a replacement menu has arrived; the menu given to create_tray does not count.
    std::lock_guard l(port.m);
    return port.last_menu && std::ranges::count(ids(*port.last_menu), id) > 0;
  }
};

TEST_F(AppFixture, StartWithTheWindowRunsEveryEnabledModule) {
  make();
  ASSERT_TRUE(app->setup(port).ok());
  ASSERT_TRUE(port.first_menu.has_value());
  // No module runs yet at setup, so the first menu holds only the fixed entries.
  EXPECT_EQ(ids(*port.first_menu), (V{"open", "-", "quit"}));
  EXPECT_TRUE(port.saw("create_tray Tidewell"));
  EXPECT_TRUE(port.saw("open_main_window"));
  EXPECT_EQ(quick_key_registered, 1);
  // The menu of setup's moment is up before the window's modules start.
  ASSERT_TRUE(eventually([&] { return port.menus > 0; }));
  app->main_window_opening();
  app->main_window_built();
  EXPECT_TRUE(eventually([&] { return logged("disk.usage start") && logged("power.awake start"); }));
  EXPECT_FALSE(logged("app.update start"));
  EXPECT_TRUE(eventually([&] { return logged("pet.desktop call set_active"); }));
  EXPECT_TRUE(eventually([&] { return menu_offers("awake"); }));

  // Closing the window: the non-resident stop, the resident stay.
  app->main_window_gone(true);
  EXPECT_TRUE(eventually([&] { return logged("disk.usage stop"); }));
  EXPECT_FALSE(logged("power.awake stop"));
  EXPECT_EQ(used("app.window_open"), 1u);

  app->exiting();
  // Checked without polling: exiting() must have stopped the remaining modules by the time it
  // returns.
  EXPECT_TRUE(logged("power.awake stop"));
  // disk.usage already stopped when the window closed, and exiting must not stop it a second time.
  EXPECT_EQ(log_count("disk.usage stop"), 1u);
}

TEST_F(AppFixture, TrayStartRunsOnlyEnabledResidentModulesOnceTheIconIsUp) {
  make({"tidewell", "--tray"});
  ASSERT_TRUE(app->setup(port).ok());
  EXPECT_FALSE(port.saw("open_main_window"));
  // A round trip through the host: the modules would have started by now.
  EXPECT_NE(call("app_info"), "<no reply>");
  EXPECT_FALSE(logged("power.awake start"));
  ASSERT_TRUE(eventually([&] { return port.menus > 0; }));
  EXPECT_FALSE(menu_offers("awake"));
  // Only this call releases the background start that setup held back.
  app->tray_shown();
  EXPECT_TRUE(eventually([&] { return logged("power.awake start"); }));
  EXPECT_FALSE(logged("disk.usage start"));
  EXPECT_FALSE(logged("app.update start"));
  EXPECT_EQ(used("app.window_open"), 0u);
  // The menu follows: keep-awake runs now, so the menu offers it.
  EXPECT_TRUE(eventually([&] { return menu_offers("awake"); }));
}

TEST_F(AppFixture, OpeningTwiceCountsOneStretch) {
  make();
  app->main_window_opening();
  // A second opening during a running stretch is not counted again. The test also shows that
  // opening and exiting work without setup().
  app->main_window_opening();
  EXPECT_EQ(used("app.window_open"), 1u);
  app->exiting();
  EXPECT_EQ(used("app.window_minutes"), 0u);  // under half a minute adds nothing
}

// Pages may fire several changes without waiting for the replies: the last
// one sent must be the one that holds, whatever order the replies come in.
TEST_F(AppFixture, ChangesFiredTogetherTakeEffectInTheOrderSent) {
  make();
  // A module or toggle missing from the settings reads as false, so this works before anything has
  // been stored.
  auto toggle = [&] {
    return state->with_host([](ModuleHost& host) {
      const auto& modules = host.settings().modules;
      auto it = modules.find("pet.desktop");
      return it != modules.end() && it->second.toggles.contains("in_pro") && it->second.toggles.at("in_pro");
    });
  };
  auto enabled = [&] {
    return state->with_host([](ModuleHost& host) { return host.is_enabled(*host.find("pet.desktop")); });
  };
  // Sends every call before draining any reply, then drains until all have been answered. The
  // callbacks take m themselves, so the predicate locks it only after the jobs have run.
  auto fire = [&](const std::vector<std::string>& calls) {
    size_t replies = 0;
    std::mutex m;
    for (const std::string& c : calls) {
      app->page_call("main", c, [&](std::string) {
        std::lock_guard l(m);
        ++replies;
      });
    }
    eventually([&] {
      std::deque<Job> now;
      {
        std::lock_guard l(jobs_mutex);
        now.swap(jobs);
      }
      for (Job& j : now) j();
      std::lock_guard l(m);
      return replies == calls.size();
    });
  };
  for (int round = 0; round < 30; ++round) {
    // Batch sizes cycle from 2 to 6. Together with the alternating first value, rounds 0 to 4 end
    // on false, rounds 5 to 9 on true, and so on, so both outcomes are checked.
    size_t n = 2 + round % 5;
    std::vector<std::string> calls;
    bool value = round % 2 == 0;
    for (size_t i = 0; i < n; ++i, value = !value) {
      const std::string head = R"({"cmd":"set_module_toggle","args":{"id":"pet.desktop","toggle":"in_pro","value":)";
      calls.push_back(head + (value ? "true" : "false") + "}}");
    }
    fire(calls);
    // The loop flips value once more after the last call, so the last value sent is !value. Round
    // 0 sends true, then false, and leaves value true; the toggle must be false.
    EXPECT_EQ(toggle(), !value) << "round " << round;
    // Were these two applied in reverse, the module would stay disabled.
    fire({R"({"cmd":"set_module_enabled","args":{"id":"pet.desktop","enabled":false}})",
          R"({"cmd":"set_module_enabled","args":{"id":"pet.desktop","enabled":true}})"});
    EXPECT_TRUE(enabled()) << "round " << round;
  }
}

TEST(WindowMinutes, RoundsToTheNearestMinute) {
  using std::chrono::seconds;
  EXPECT_EQ(window_minutes(seconds(29)), 0u);
  // Exactly half a minute rounds up, as does 90 seconds, which is 1.5 minutes; 89 seconds is just
  // short of that and stays at 1.
  EXPECT_EQ(window_minutes(seconds(30)), 1u);
  EXPECT_EQ(window_minutes(seconds(89)), 1u);
  EXPECT_EQ(window_minutes(seconds(90)), 2u);
}

TEST_F(AppFixture, AppInfoBeforeAndAfterOnboarding) {
  make();
  // Compares the whole reply, so adding, renaming or reordering a field fails here. Language is
  // already "en" from the environment while language_picked is false, because nobody has chosen
  // one.
  EXPECT_EQ(call("app_info"),
            R"({"ok":{"version":"0.4.0","platform":"macos","language":"en","language_picked":false,)"
            R"("config_path":null,"mode":null,"stats_chosen":false,"needs_onboarding":true,"packaged":false,)"
            R"("mac_store":false}})");
  EXPECT_EQ(call("finish_onboarding", R"({"mode":"pro"})"), R"({"ok":null})");
  std::string info = call("app_info");
  EXPECT_NE(info.find(R"("mode":"pro")"), std::string::npos);
  EXPECT_NE(info.find(R"("needs_onboarding":false)"), std::string::npos);
  // The file is read right after the replies, so finishing onboarding must write it before
  // answering.
  EXPECT_NE(slurp(dir.path() / "config.toml").find("notice_version = 10"), std::string::npos);
  // Arguments that do not parse are answered with "fault"; a command that ran and failed answers
  // "err" with a message key.
  EXPECT_EQ(call("set_mode", R"({"mode":"bogus"})"),
            R"({"fault":"invalid arguments for set_mode: `mode`: unknown variant `bogus`, expected one of `companion`, `pro`"})");
}

TEST_F(AppFixture, SetModuleEnabledFollowUpsRunEvenOnError) {
  make();
  ASSERT_TRUE(app->setup(port).ok());
  // Setup already registers the quick key once, so the test compares against counts taken here
  // rather than against zero.
  int dims_before = dims_set, keys_before = quick_key_registered;
  EXPECT_EQ(call("set_module_enabled", R"({"id":"no.such","enabled":true})"),
            R"({"err":{"key":"error.module.not_found","params":{"id":"no.such"}}})");
  // The command failed, yet both follow-ups ran exactly once, and before the reply was delivered.
  EXPECT_EQ(dims_set, dims_before + 1);
  EXPECT_EQ(quick_key_registered, keys_before + 1);
  std::string view = call("set_module_enabled", R"({"id":"app.update","enabled":true})");
  EXPECT_TRUE(view.starts_with(R"({"ok":{"manifest":{"id":"app.update")")) << view;
  EXPECT_NE(view.find(R"("enabled":true)"), std::string::npos);
  EXPECT_EQ(call("set_module_enabled", R"({"id":"app.update"})"),
            R"({"fault":"invalid arguments for set_module_enabled: missing field `enabled`"})");
}

TEST_F(AppFixture, ModuleCallCountsOnlyCountedSuccesses) {
  make();
  app->main_window_built();
  EXPECT_TRUE(eventually([&] { return logged("disk.usage start"); }));
  // The call leaves args out, and the module receives null; the fake module echoes what it was
  // given.
  EXPECT_EQ(call("module_call", R"({"id":"disk.usage","method":"children"})"),
            R"({"ok":{"args":null,"method":"children"}})");
  EXPECT_EQ(used("disk.usage.children"), 1u);
  // This call is made to a running module but "status" is on the uncounted list, so usage stays at
  // 0.
  call("module_call", R"({"id":"disk.usage","method":"status","args":{}})");
  EXPECT_EQ(used("disk.usage.status"), 0u);
  EXPECT_EQ(call("module_call", R"({"id":"disk.usage","method":"unknown","args":null})"),
            R"({"err":{"key":"error.module.unknown_method","params":{"id":"disk.usage","method":"unknown"}}})");
  EXPECT_EQ(used("disk.usage.unknown"), 0u);
  // app.update is disabled, so the call is refused before any method is looked up, and nothing is
  // counted.
  EXPECT_EQ(call("module_call", R"({"id":"app.update","method":"x"})"),
            R"({"err":{"key":"error.module.not_running","params":{"id":"app.update"}}})");
  EXPECT_EQ(used("app.update.x"), 0u);
}

TEST_F(AppFixture, CountUsageAcceptsOnlyPageKeys) {
  make();
  for (const char* key : {"page.disk", "onboarding.done", "error.unknown", "page", "pages.x", "app.window_open"}) {
    // Refused keys get the same answer as accepted ones; only the counters show the difference.
    // "page" lacks the dot and "pages.x" does not begin with "page.".
    EXPECT_EQ(call("count_usage", std::string(R"({"key":")") + key + "\"}"), R"({"ok":null})");
  }
  EXPECT_EQ(used("page.disk"), 1u);
  EXPECT_EQ(used("onboarding.done"), 1u);
  EXPECT_EQ(used("error.unknown"), 1u);
  EXPECT_EQ(used("page"), 0u);
  EXPECT_EQ(used("pages.x"), 0u);
  EXPECT_EQ(used("app.window_open"), 0u);
}

TEST_F(AppFixture, LanguageIsStoredAsGivenAndResolved) {
  make();
  EXPECT_EQ(call("set_language", R"({"language":"ja-JP"})"), R"({"ok":"ja"})");
  // The reply is the language resolved for display, while the file keeps the one asked for: "fr"
  // answers "en" but is stored as "fr".
  EXPECT_EQ(call("set_language", R"({"language":"fr"})"), R"({"ok":"en"})");
  EXPECT_NE(slurp(dir.path() / "config.toml").find("language = \"fr\""), std::string::npos);
}

TEST_F(AppFixture, NavigateLeavesAOneShotView) {
  make();
  ASSERT_TRUE(app->setup(port).ok());
  app->navigate("update");
  EXPECT_TRUE(port.saw("request_main_window"));
  // The view goes out twice: as an event for a page that is already listening, and stored for one
  // that asks later. The first take clears the stored copy.
  EXPECT_TRUE(port.saw(R"(emit navigate "update")"));
  EXPECT_EQ(call("take_pending_view"), R"({"ok":"update"})");
  EXPECT_EQ(call("take_pending_view"), R"({"ok":null})");
}

TEST_F(AppFixture, EventsReachThePagesAndTheTray) {
  make();
  ASSERT_TRUE(app->setup(port).ok());
  app->forward_module_event({"app.update", "available", Json{{"version", "0.5.0"}}});
  // No wait here: the pages' event is emitted before forward_module_event returns, while the menu
  // follows on another thread.
  EXPECT_TRUE(port.saw(R"(emit module-event {"module":"app.update","name":"available","payload":{"version":"0.5.0"}})"));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(port.m);
    return port.last_menu && !port.last_menu->empty() && port.last_menu->front().id == "update";
  }));
  // Clears the line so that a later test in the same process does not find an update entry at the
  // front of its menu.
  tray_status().update_version.set(std::nullopt);
}

// The pet and keep-awake send their states one after another: a nap and a
// wake sent back to back leave the pet awake, and the menu must say so, not
// keep the nap line of the state that happened to be applied last.
TEST_F(AppFixture, BackToBackNapAndAwakeStatesLeaveTheMenuAtTheLastSent) {
  make();
  ASSERT_TRUE(app->setup(port).ok());
  EXPECT_EQ(call("finish_onboarding", R"({"mode":"companion"})"), R"({"ok":null})");
  app->main_window_built();
  ASSERT_TRUE(eventually([&] { return menu_offers("nap") && menu_offers("awake"); }));

  auto text = [](std::string_view key) { return translate("en", key); };
  auto shows = [&](const TrayMenuInputs& want) {
    TrayMenuInputs in = want;
    // Remaining minutes depend on the current time, so the expected menu is rebuilt with a fresh
    // now at each poll. The whole menu is compared, so a leftover line of any other kind also
    // fails.
    in.now = now_secs();
    MenuModel expected = build_tray_menu(in, text);
    std::lock_guard l(port.m);
    return port.last_menu == expected;
  };
  size_t alerts_before = log_count("pet.desktop call set_alert");
  for (int round = 0; round < 200; ++round) {
    // Each round ends in a state the round before did not leave, and a timed
    // one shows its own minutes, so the wait below is for this round's state.
    uint64_t minutes = 10 + round;
    // Ends half a minute off a whole minute so the number shown does not change during the wait:
    // round 0 has 570 seconds left, between 540 and 600.
    uint64_t ends_at = now_secs() + minutes * 60 - 30;
    Json nap = {{"active", true}, {"ends_at", ends_at}};
    Json wake = {{"active", false}};
    Json awake = {{"active", true}, {"mode", "minutes"}, {"ends_at", ends_at}};
    Json stop = {{"active", false}};
    bool ends_asleep = round % 2 == 1;
    // The pair is ordered so that the wanted state is sent last: odd rounds end napping and awake
    // on a timer, even rounds end with both off.
    for (const Json& p : ends_asleep ? std::vector{wake, nap} : std::vector{nap, wake}) {
      app->forward_module_event({"pet.desktop", "nap", p});
    }
    for (const Json& p : ends_asleep ? std::vector{stop, awake} : std::vector{awake, stop}) {
      app->forward_module_event({"power.awake", "state", p});
    }
    TrayMenuInputs want;
    want.nap = ends_asleep ? NapStatus(NappingUntil{ends_at}) : NapStatus(NotNapping{});
    want.awake = ends_asleep ? AwakeInput(AwakeStatus(AwakeMinutes{ends_at})) : AwakeInput(AwakeOff{});
    ASSERT_TRUE(tw::testing::eventually([&] { return shows(want); })) << "round " << round;
  }
  // Each of the 200 rounds sends two keep-awake states, and each state reaches the pet as one
  // set_alert call.
  wait_for_pet_alerts(alerts_before + 2 * 200);
  tray_status().nap.set(NotNapping{});
  tray_status().awake.set(std::nullopt);
}

// The line of a timed nap or keep-awake is rebuilt every countdown period
// with no event in between, so its minutes go down.
TEST_F(AppFixture, TimedLinesCountDown) {
  // Must come before make(), which copies it. At 1 ms the rebuilds come quickly enough to count.
  countdown_period = std::chrono::milliseconds(1);
  make();
  ASSERT_TRUE(app->setup(port).ok());
  EXPECT_EQ(call("finish_onboarding", R"({"mode":"companion"})"), R"({"ok":null})");
  app->main_window_built();
  ASSERT_TRUE(eventually([&] { return menu_offers("nap") && menu_offers("awake"); }));
  auto menus = [&] {
    std::lock_guard l(port.m);
    return port.menus;
  };
  size_t alerts_before = log_count("pet.desktop call set_alert");
  // Ten minutes ahead, so the countdown does not run out during the test.
  uint64_t ends_at = now_secs() + 600;
  struct Line {
    // Id of the entry offered only while the state is off. Its absence shows that the timed line
    // has taken its place, its return that the stop was applied.
    std::string entry_when_off;
    ModuleEvent timed, off;
  };
  for (const Line& line :
       {Line{"nap",
             {"pet.desktop", "nap", Json{{"active", true}, {"ends_at", ends_at}}},
             {"pet.desktop", "nap", Json{{"active", false}}}},
        Line{"awake",
             {"power.awake", "state", Json{{"active", true}, {"mode", "minutes"}, {"ends_at", ends_at}}},
             {"power.awake", "state", Json{{"active", false}}}}}) {
    app->forward_module_event(line.timed);
    ASSERT_TRUE(tw::testing::eventually([&] { return !menu_offers(line.entry_when_off); }));
    int shown = menus();
    // Asks for three further menus because one could still come from the event itself; repeated
    // ones with no new event come from the countdown.
    EXPECT_TRUE(tw::testing::eventually([&] { return menus() >= shown + 3; })) << line.entry_when_off;
    app->forward_module_event(line.off);
    ASSERT_TRUE(tw::testing::eventually([&] { return menu_offers(line.entry_when_off); }));
  }
  wait_for_pet_alerts(alerts_before + 2);
}

// Focus, camera and microphone use, and new startup items come and go the
// same way: a start and a stop sent back to back leave their lines at the
// last state sent.
TEST_F(AppFixture, BackToBackFocusCameraAndStartupStatesLeaveTheLastSent) {
  make();
  ASSERT_TRUE(app->setup(port).ok());
  EXPECT_EQ(call("finish_onboarding", R"({"mode":"companion"})"), R"({"ok":null})");
  app->main_window_built();
  ASSERT_TRUE(eventually([&] { return menu_offers("nap"); }));
  size_t alerts_before = log_count("pet.desktop call set_alert");
  const int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    bool ends_on = round % 2 == 1;
    uint32_t minutes = 10 + round;
    Json focus = {{"active", true}, {"minutes_left", minutes}};
    Json unfocus = {{"active", false}};
    // An object means in use even when its list of apps is empty; null means not in use.
    Json camera = {{"camera", {{"apps", Json::array()}}}, {"microphone", nullptr}};
    Json no_camera = {{"camera", nullptr}, {"microphone", nullptr}};
    Json items = {{"items", Json::array({{{"app_name", "App " + std::to_string(round)}}})}, {"pet_alert", false}};
    std::vector<ModuleEvent> focus_pair = {{"reminder.break", "focus", focus}, {"reminder.break", "focus", unfocus}};
    std::vector<ModuleEvent> camera_pair = {{"privacy.camera_mic", "state", camera},
                                            {"privacy.camera_mic", "state", no_camera}};
    std::vector<ModuleEvent> startup_pair = {{"autostart.watch", "new", items},
                                             {"autostart.watch", "acknowledged", Json::object()}};
    for (auto* pair : {&focus_pair, &camera_pair, &startup_pair}) {
      // Each pair is built as on, then off. Odd rounds swap them so that the on state is sent
      // last.
      if (ends_on) std::swap((*pair)[0], (*pair)[1]);
      for (const ModuleEvent& e : *pair) app->forward_module_event(e);
    }
    auto last_sent = [&] {
      // Reads the status values directly rather than the menu. In an odd round the acknowledgement
      // comes first and the new item stays; in an even round it empties the list.
      return tray_status().focus.get() == (ends_on ? std::optional(minutes) : std::nullopt) &&
             tray_status().camera_mic.get().has_value() == ends_on &&
             tray_status().startup_new.get() ==
                 (ends_on ? std::vector<std::string>{"App " + std::to_string(round)} : std::vector<std::string>{});
    };
    ASSERT_TRUE(tw::testing::eventually(last_sent)) << "round " << round;
    // The next round's "new" adds to the list: start it empty.
    tray_status().startup_new.set({});
  }
  // Camera states (two a round) and acknowledgements (one) each bring the
  // pet's alert up to date.
  wait_for_pet_alerts(alerts_before + 3 * rounds);
  tray_status().focus.set(std::nullopt);
  tray_status().camera_mic.set(std::nullopt);
}

TEST_F(AppFixture, TrayClicks) {
  make();
  ASSERT_TRUE(app->setup(port).ok());
  app->tray_clicked("startup_new");
  // Clicking the new-startup-items line counts as opening an alert, besides taking the window to
  // that page.
  EXPECT_EQ(used("alert.opened"), 1u);
  EXPECT_TRUE(port.saw(R"(emit navigate "autostart")"));
  app->tray_clicked("nap_status");
  app->tray_clicked("quit");
  EXPECT_TRUE(port.saw("quit 0"));
}

// Where no tray shows, the window reads the menu and clicks its items
// through commands; the clicks do what the tray's do.
TEST_F(AppFixture, TheTrayMenuThroughThePages) {
  make();
  ASSERT_TRUE(app->setup(port).ok());
  app->main_window_built();
  ASSERT_TRUE(eventually([&] { return logged("power.awake start"); }));
  std::string menu = call("tray_menu");
  EXPECT_NE(menu.find(R"("host":true)"), std::string::npos) << menu;
  EXPECT_NE(menu.find(R"("id":"awake_30","kind":"item","text":"30 minutes")"), std::string::npos) << menu;

  EXPECT_EQ(call("tray_activate", R"({"id":"awake_30"})"), R"({"ok":null})");
  // The reply does not wait for the module: the call runs on a thread of its own, so the log is
  // polled.
  EXPECT_TRUE(eventually([&] { return logged("power.awake call start"); }));
  EXPECT_EQ(call("tray_activate", R"({"id":"quit"})"), R"({"ok":null})");
  EXPECT_TRUE(port.saw("quit 0"));
  // Items the menu does not offer now do nothing.
  for (const char* id : {"awake_stop", "awake", "nonsense"}) {
    // The refusal is a "fault" reply. "awake" is refused too, although the menu carries that id
    // while keep-awake runs, so being in the menu is not enough to be clickable.
    EXPECT_NE(call("tray_activate", std::string(R"({"id":")") + id + R"("})").find("fault"), std::string::npos) << id;
  }
}

TEST_F(AppFixture, WithoutATrayHostTheMenuGoesToThePages) {
  make();
  // The first App goes before the second is built on the same state, so the two never use it at
  // once.
  app.reset();
  AppOptions options;
  options.args = {"tidewell"};
  options.data_dir = dir.path();
  options.main_runner = run_inline();
  // Runs jobs on the spot, since this test makes no page call that would drain a queue.
  options.post_to_main = [](Job j) { j(); };
  options.tray_host = false;
  // With every hook left empty, setup must still succeed.
  app = std::make_unique<App>(context, *state, ShellHooks{}, std::move(options));
  ASSERT_TRUE(app->setup(port).ok());
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(port.m);
    // Matches only the start, as the entries vary; "[{" requires a list with at least one entry.
    return std::any_of(port.calls.begin(), port.calls.end(),
                       [](const std::string& c) { return c.starts_with("emit tray-menu [{"); });
  }));
}

TEST_F(AppFixture, OpenWebsiteRefusesOtherAddresses) {
  make();
  EXPECT_EQ(call("open_website", R"({"url":"https://evil.example/"})"),
            R"({"err":{"key":"error.web.open_failed","params":{"detail":"not a Tidewell page"}}})");
}

TEST(WebsiteUrl, PrefixAndCharacters) {
  // The final slash is what makes a prefix check enough: without it, a longer host name that
  // merely starts the same way would pass.
  const char* site = "https://tidewell.app/";
  for (const char* ok : {"https://tidewell.app/", "https://tidewell.app/faq", "https://tidewell.app/a?b=c#d"}) {
    EXPECT_TRUE(website_url_allowed(ok, site)) << ok;
  }
  // The first three fail on the prefix (no final slash, another host, another scheme); the rest
  // have the right prefix and fail on a single character. "%" is refused, so percent-encoded
  // addresses are too.
  for (const char* no : {"https://tidewell.app", "https://tidewell.app.evil/", "http://tidewell.app/",
                         "https://tidewell.app/a b", "https://tidewell.app/%20", "https://tidewell.app/\"",
                         "https://tidewell.app/\xC3\xA9", "https://tidewell.app/a|b", "https://tidewell.app/\t",
                         "https://tidewell.app/^", "https://tidewell.app/<x>", "https://tidewell.app/\\"}) {
    EXPECT_FALSE(website_url_allowed(no, site)) << no;
  }
}

TEST(UncountedCalls, ExactNames) {
  // Names match whole and case-sensitively: "status2" and "stores" contain listed names but are
  // still counted.
  for (const char* m : {"status", "pending", "forms", "summary", "store"}) EXPECT_TRUE(is_uncounted_call(m));
  for (const char* m : {"Status", "status2", "stores", "", "children"}) EXPECT_FALSE(is_uncounted_call(m));
}

}  // namespace
}  // namespace tw
