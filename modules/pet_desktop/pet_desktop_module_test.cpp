/*
 * Checks the module from outside, through its public calls, the shared record and the events and
 * counts it sends. PetForms lays out a temporary forms folder with good and bad entries; Pet adds
 * a module whose probes, port, counter and clock are fakes. The behaviour loop is real and runs on
 * its own thread after start(). What a method writes itself can be checked straight after the
 * call, while what the loop does, such as showing the pet, has to be waited for with eventually.
 */
#include "modules/pet_desktop/pet_desktop_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "core/testing/patience.h"
#include "modules/pet_desktop/testing/form_fixture.h"
#include "modules/pet_desktop/testing/recording_port.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Process id and test name in the folder's name keep tests that run side by side apart; SetUp
// still clears the folder first, in case an earlier run left one behind.
class PetForms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tw-pet-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "fox");
    // An empty object is enough, as accepts_choice asks only whether the file is there and does
    // not read it.
    std::ofstream(dir_ / "fox" / "form.json") << "{}";
    fs::create_directories(dir_ / "empty");              // no form.json
    fs::create_directories(dir_ / "odd" / "form.json");  // a folder, not a file
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PetForms, AcceptsListsOfOneToTenKnownForms) {
  // Never started, so no thread runs and the real dependencies are not called.
  PetModule pet(dir_);
  struct Case {
    std::string value;
    bool accepted;
  } cases[] = {
      {"tabby, ,tabby", true},
      {" fox ,tabby", true},
      {"fox\xC2\xA0", true},  // trimmed like any white space
      {"tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,fox", true},
      {"tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,fox", false},
      {"", false},
      {",, ,", false},
      {"empty", false},
      {"odd", false},
      {"tabby,Fox", false},
      {"../fox", false},
  };
  // The two long lists sit on either side of the limit: nine times "tabby" and "fox" make ten
  // entries, one more "tabby" makes eleven. Blank pieces do not count, so ",, ," is an empty list
  // and refused.
  for (const auto& c : cases) EXPECT_EQ(pet.accepts_choice("form", c.value), c.accepted) << c.value;
  // Ids other than "form" are refused before the value is looked at.
  EXPECT_FALSE(pet.accepts_choice("size", "tabby"));
  EXPECT_FALSE(pet.accepts_choice("size", "huge"));
}

TEST(FormIds, Rule) {
  EXPECT_TRUE(valid_form_id("a"));
  // 32 characters is the longest id allowed. "tabby" would pass on its letters but is kept for the
  // built-in form.
  EXPECT_TRUE(valid_form_id(std::string(32, 'z')));
  EXPECT_FALSE(valid_form_id(std::string(33, 'z')));
  EXPECT_FALSE(valid_form_id("tabby"));
  EXPECT_FALSE(valid_form_id("a-b"));
  EXPECT_FALSE(valid_form_id(""));
}

// A module with a recording port, scripted probes, a fixed clock and a sink
// that keeps its events.
class Pet : public PetForms {
 protected:
  std::shared_ptr<pet_testing::RecordingPort> port = std::make_shared<pet_testing::RecordingPort>();
  // Guards events and counted, since the pet's thread can report through the same sink and counter
  // as the test's own calls.
  std::mutex mutex;
  std::vector<ModuleEvent> events;
  std::vector<std::string> counted;
  uint64_t now = 1'000'000;
  // Declared last and therefore destroyed first: its destructor stops the loop while the mutex and
  // the lists that the fakes write to still exist.
  std::unique_ptr<PetModule> pet;

  void SetUp() override {
    PetForms::SetUp();
    // Starts from the real set and swaps four members; the installed forms, store, import and
    // download stay the real ones.
    PetModuleDeps deps = PetModuleDeps::real();
    deps.probes = [] { return std::make_shared<pet_testing::ScriptedProbes>(); };
    deps.port = [this](MainRunner) { return port; };
    deps.count = [this](std::string_view key) {
      std::lock_guard lock(mutex);
      counted.emplace_back(key);
    };
    deps.now_secs = [this] { return now; };
    pet = std::make_unique<PetModule>(dir_, deps);
  }
  ModuleContext context() {
    ModuleContext c;
    c.id = "pet.desktop";
    c.events = std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    });
    c.main_runner = run_inline();
    c.choices = {{"form", "tabby"}, {"size", "large"}};
    // Filled in from the manifest, because start reads a toggle missing from the context as off.
    for (const auto& t : pet->manifest().toggles) c.toggles[t.id] = t.default_value;
    return c;
  }
  void start() { ASSERT_TRUE(pet->start(context()).ok()); }
  Result<Json> call(const std::string& method, const std::string& args = "{}") {
    return pet->call(method, Json::parse(args));
  }
  std::string error_of(const Result<Json>& r) { return r.ok() ? "ok" : r.error().text(); }
  // Returns a copy made under the lock, so a test can look through it while the loop may still be
  // adding events.
  std::vector<ModuleEvent> taken_events() {
    std::lock_guard lock(mutex);
    return events;
  }
};

TEST_F(Pet, NapsAndWaking) {
  start();
  ASSERT_TRUE(call("nap", R"({"minutes": 30})").ok());
  // 30 × 60 = 1800 seconds after the fixed clock, hence 1001800 in the payload below.
  EXPECT_EQ(pet->shared()->nap.get(), NapState::timed(now + 1800));
  auto ev = taken_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].module, "pet.desktop");
  EXPECT_EQ(ev[0].name, "nap");
  EXPECT_EQ(to_json_text(ev[0].payload), R"({"active":true,"ends_at":1001800})");
  EXPECT_EQ(std::count(counted.begin(), counted.end(), "pet.napped"), 1);

  // Negative, fractional, text and even arguments that are no object: each counts as no minutes
  // given, so the nap is endless and not an error.
  for (const char* args : {"{}", R"({"minutes": -5})", R"({"minutes": 2.5})", R"({"minutes": "30"})", "[30]"}) {
    ASSERT_TRUE(call("nap", args).ok());
    EXPECT_EQ(pet->shared()->nap.get(), NapState::endless()) << args;
    EXPECT_EQ(to_json_text(taken_events().back().payload), R"({"active":true,"ends_at":null})");
  }
  // A huge number of minutes saturates rather than wrapping into the past.
  ASSERT_TRUE(call("nap", R"({"minutes": 18446744073709551615})").ok());
  // This number is stopped by the first check in nap_end, before the multiplication.
  EXPECT_EQ(pet->shared()->nap.get(), NapState::timed(std::numeric_limits<uint64_t>::max()));
  // The largest number the first check lets through: times 60 it is 18446744073709551600, and
  // adding the clock's 1000000 would overflow, so the second check has to catch it.
  ASSERT_TRUE(call("nap", R"({"minutes": 307445734561825860})").ok());
  EXPECT_EQ(pet->shared()->nap.get().ends_at, std::numeric_limits<uint64_t>::max());
  // The menu's own argument (a signed integer).
  ASSERT_TRUE(pet->call("nap", Json{{"minutes", 60}}).ok());
  EXPECT_EQ(pet->shared()->nap.get(), NapState::timed(now + 3600));

  EXPECT_EQ(call("status").value(), Json::parse(R"({"focus": false, "mood": "normal", "nap": true})"));
  ASSERT_TRUE(call("wake").ok());
  EXPECT_EQ(to_json_text(taken_events().back().payload), R"({"active":false,"ends_at":null})");
  ASSERT_TRUE(call("wake").ok());  // also when not napping
  EXPECT_EQ(taken_events().back().name, "nap");
  EXPECT_EQ(call("status").value()["nap"], false);
}

TEST_F(Pet, WhileStopped) {
  EXPECT_EQ(call("nap", R"({"minutes": 30})").value(), Json::object());
  EXPECT_EQ(call("wake").value(), Json::object());
  EXPECT_TRUE(taken_events().empty());
  EXPECT_TRUE(counted.empty());
  EXPECT_EQ(call("status").value(), Json::parse(R"({"focus": false, "mood": "normal", "nap": false})"));
  const std::string off = "error.module.not_running id=pet.desktop";
  EXPECT_EQ(error_of(call("store")), off);
  EXPECT_EQ(error_of(call("import")), off);
  // The id is of the wrong kind too, yet the error is "not running": that check comes first.
  EXPECT_EQ(error_of(call("download", R"({"id": 5})")), off);
  // This method may be called while stopped, so here the fault in the arguments is what comes
  // back.
  EXPECT_EQ(error_of(call("set_focus", R"({"focus": "yes"})")),
            "error.module.bad_args detail=focus: bool method=set_focus");
  EXPECT_EQ(error_of(call("set_active", "{}")), "error.module.bad_args detail=active: bool method=set_active");
  EXPECT_TRUE(call("set_focus", R"({"focus": true})").ok());
  // The list is empty although the fox folder exists: a form.json of "{}" satisfies accepts_choice
  // but does not get the form listed.
  EXPECT_EQ(call("forms").value(), Json::parse(R"({"imported": []})"));
  pet->on_toggle("wander", false);  // nothing to change
  EXPECT_EQ(pet->shared(), nullptr);
}

TEST_F(Pet, MethodsWriteTheSharedRecord) {
  start();
  auto s = pet->shared();
  // "large" from the context is stored as 2; further down an unknown size becomes 1.
  EXPECT_EQ(s->size.load(), 2);
  EXPECT_EQ(s->forms.get(), "tabby");
  EXPECT_TRUE(s->wander.load());
  EXPECT_FALSE(s->active.load());

  ASSERT_TRUE(call("set_active", R"({"active": true})").ok());
  EXPECT_TRUE(s->active.load());
  ASSERT_TRUE(call("set_focus", R"({"focus": true})").ok());
  EXPECT_EQ(call("status").value()["focus"], true);
  ASSERT_TRUE(call("set_alert", R"({"emoji": "📷"})").ok());
  EXPECT_EQ(s->alert.get(), "📷");
  ASSERT_TRUE(call("set_alert", R"({"emoji": 5})").ok());
  // A number is not an emoji text, so it reads as none given and clears the alert set just before.
  EXPECT_EQ(s->alert.get(), std::nullopt);
  ASSERT_TRUE(call("reload").ok());
  EXPECT_TRUE(s->reload->load());
  EXPECT_EQ(error_of(call("download", R"({"id": 5})")), "error.module.bad_args detail=id: string method=download");
  EXPECT_TRUE(call("store", R"({"refresh": true})").ok());

  pet->on_toggle("map_disk", false);
  EXPECT_FALSE(s->map_flags[2].load());
  pet->on_toggle("drag", false);
  EXPECT_FALSE(s->drag.load());
  pet->on_toggle("in_pro", true);  // the shell's, not ours
  pet->on_choice("size", "gigantic");
  EXPECT_EQ(s->size.load(), 1);
  pet->on_choice("form", "fox,tabby");
  EXPECT_EQ(s->forms.get(), "fox,tabby");

  // Names must match exactly, capitals included, and the error repeats the name as it was sent.
  for (const char* name : {"Nap", "ab", "abcdefghijk", "install"}) {
    EXPECT_EQ(error_of(call(name)), std::string("error.module.unknown_method id=pet.desktop method=") + name);
  }
}

TEST_F(Pet, RemovingInstalledForms) {
  // Four ways to fail with one error: the built-in id, a dot, a path, and a valid id whose folder
  // has no form.json.
  EXPECT_EQ(error_of(call("remove", R"({"id": "tabby"})")), "error.mibo.unknown");
  EXPECT_EQ(error_of(call("remove", R"({"id": "fox.x"})")), "error.mibo.unknown");
  EXPECT_EQ(error_of(call("remove", R"({"id": "../fox"})")), "error.mibo.unknown");
  EXPECT_EQ(error_of(call("remove", R"({"id": "empty"})")), "error.mibo.unknown");
  EXPECT_EQ(error_of(call("remove", "{}")), "error.module.bad_args detail=id: string method=remove");
  ASSERT_TRUE(call("remove", R"({"id": "fox"})").ok());  // also while stopped
  EXPECT_FALSE(fs::exists(dir_ / "fox"));

  // A link in place of a form's folder goes; what it points to stays.
  fs::path elsewhere = dir_.string() + "-elsewhere";
  pet_testing::write_file(elsewhere / "form.json", "{}");
  // The link sits where a form's folder would be and passes the existence check, which follows
  // links; the deletion must not.
  fs::create_directory_symlink(elsewhere, dir_ / "owl");
  start();
  // The pet is shown only once it is active, and there must be one on screen for the reload to
  // take down.
  ASSERT_TRUE(call("set_active", R"({"active": true})").ok());
  ASSERT_TRUE(tw::testing::eventually([&] { return port->count("show") > 0; }));
  ASSERT_EQ(port->count("show"), 1u);
  ASSERT_TRUE(call("remove", R"({"id": "owl"})").ok());
  // symlink_status looks at the link itself; a plain exists would also say no to a link left
  // dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "owl")));
  EXPECT_TRUE(fs::exists(elsewhere / "form.json"));
  // A running pet reloads its forms: the loop takes its pets down first.
  ASSERT_TRUE(tw::testing::eventually([&] { return port->count("close_all") > 0; }));
  EXPECT_EQ(port->count("close_all"), 1u);
  // Lies beside dir_ and not in it, so TearDown would leave it behind.
  fs::remove_all(elsewhere);
}

TEST_F(Pet, ThePetThreadShowsThePetAndStopsPromptly) {
  start();
  ASSERT_TRUE(call("set_active", R"({"active": true})").ok());
  // Waits until the loop has shown the pet, so the stop below meets a loop at work and not one
  // still starting.
  ASSERT_TRUE(tw::testing::eventually([&] { return port->count("show") > 0; }));
  EXPECT_EQ(port->count("show"), 1u);
  // In an endless nap the loop waits with no end of its own: only the stop's
  // bell wakes it, so a stop that forgot to ring would never come back.
  ASSERT_TRUE(call("nap").ok());
  pet->stop();
  EXPECT_EQ(pet->shared(), nullptr);
  // A stop forgets the nap and the focus: the next start begins afresh.
  start();
  EXPECT_EQ(call("status").value(), Json::parse(R"({"focus": false, "mood": "normal", "nap": false})"));
}

TEST_F(Pet, StartingAgainStopsTheRunningLoopFirst) {
  start();
  // Holding the old record keeps it alive after its pet is gone, so its stop flag can still be
  // read and the new record cannot get the same address.
  auto first = pet->shared();
  start();
  EXPECT_TRUE(first->stop.load());
  EXPECT_NE(pet->shared(), first);
  EXPECT_FALSE(pet->shared()->stop.load());
}

}  // namespace
}  // namespace tw
