/*
 * Checks the module host end to end against a fake platform, fake modules and a real temporary
 * data folder. A test adds manifests, builds the host from them, drives it, and then compares
 * three things: slot states or views, the text of the settings file, and a log of the calls that
 * reached the modules. All fakes of one test write to the same log, so it also shows the order of
 * calls across modules. Modules must be added and stored settings written before the host is
 * built, because creation takes the modules away and reads the file.
 */
#include "core/host/module_host.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/host/host_test_support.h"

namespace tw {
namespace {

using testing::FakeModule;
using testing::manifest_for;
using testing::put;
using testing::slurp;
using testing::TempDir;

// Fixture members outlive the host, which is a local of each test body. So modules stopped by the
// host's destructor still find the log and the data folder in place.
class Host : public ::testing::Test {
 protected:
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  TempDir dir_;
  std::shared_ptr<FakePlatformEnv> env_ = std::make_shared<FakePlatformEnv>(dir_.path());
  std::vector<std::unique_ptr<Module>> modules_;
  // Plain pointers to modules that the host owns once it is built. With a single build per test,
  // the index here equals the slot index. After a failed build the earlier entries must not be
  // followed, because their modules went with the failed call.
  std::vector<FakeModule*> fakes_;

  // The returned reference stays good after the module moves into the host, since only the owning
  // pointer moves and not the object. Tests use it to set a start failure before the host exists.
  FakeModule& add(ModuleManifest m) {
    auto module = std::make_unique<FakeModule>(std::move(m), log_);
    fakes_.push_back(module.get());
    modules_.push_back(std::move(module));
    return *fakes_.back();
  }
  // Moving the vector into the by-value parameter leaves `modules_` empty. A non-fatal check is
  // used because gtest's ASSERT macros need a function that returns void.
  ModuleHost make() {
    auto host = ModuleHost::create(std::move(modules_), env_);
    EXPECT_TRUE(host.ok()) << host.error().text();
    return std::move(host).value();
  }
  // Also empties `modules_`, so one test can add a fresh set of modules and try again after each
  // expected failure.
  Message make_error() {
    auto host = ModuleHost::create(std::move(modules_), env_);
    EXPECT_FALSE(host.ok());
    return host.ok() ? Message() : std::move(host).error();
  }
  std::filesystem::path config() const { return dir_.path() / "config.toml"; }
  // Empties the log as it reads it, so each expectation covers just the calls since the previous
  // take.
  std::vector<std::string> take_log() { return std::exchange(*log_, {}); }
};

ModuleManifest with_toggles(std::string id, std::vector<std::pair<std::string, bool>> toggles) {
  auto m = manifest_for(std::move(id));
  for (auto& [t, d] : toggles) m.toggles.push_back({t, "l." + t, d});
  return m;
}

// One choice, "form", with the options "a" and "b", no images, and "a" as the default.
ModuleManifest with_choice(std::string id) {
  auto m = manifest_for(std::move(id));
  m.choices.push_back({"form", "l.form", {{"a", "l.a", std::nullopt}, {"b", "l.b", std::nullopt}}, "a"});
  return m;
}

TEST_F(Host, ConstructionChecksEachManifestBeforeItsId) {
  add(manifest_for("a.b"));
  // This manifest has two defects, a repeated id and no platforms. The platforms error must win,
  // which shows that a manifest is validated before its id is compared with earlier ones.
  auto second = manifest_for("a.b");
  second.platforms.clear();
  add(second);
  EXPECT_EQ(make_error().text(), "error.manifest.no_platforms id=a.b");

  add(manifest_for("a.b"));
  add(manifest_for("c.d"));
  add(manifest_for("a.b"));
  EXPECT_EQ(make_error().text(), "error.registry.duplicate_id id=a.b");

  add(manifest_for("A.b"));
  EXPECT_EQ(make_error().text(), "error.manifest.bad_id id=A.b");
}

TEST_F(Host, SlotStatesFollowPlatformPermissionAndStart) {
  add(manifest_for("a.plain"));
  auto win = manifest_for("a.win");
  win.platforms = {Platform::windows};
  add(win);
  auto perm = manifest_for("a.perm");
  perm.requires_permission = Permission::full_disk_access;
  add(perm);
  add(manifest_for("a.fail")).fail_with = Message("error.x.broken").with("detail", "d");
  env_->set_permission(Permission::full_disk_access, PermissionStatus::Denied);
  ModuleHost host = make();

  EXPECT_EQ(host.state(0), SlotState::Stopped);
  EXPECT_EQ(host.state(1), SlotState::Unsupported);
  for (size_t i = 0; i < host.size(); ++i) host.start(i);
  host.start(0);  // running already: not started twice
  // The unsupported and the unpermitted module leave no entry: the host settles their state
  // without calling their start. The failing one does appear, as its start was really tried.
  EXPECT_EQ(take_log(), (std::vector<std::string>{"a.plain start", "a.fail start"}));
  EXPECT_EQ(host.state(0), SlotState::Running);
  EXPECT_EQ(host.state(1), SlotState::Unsupported);
  EXPECT_EQ(host.state(2), SlotState::needs_permission(Permission::full_disk_access));
  EXPECT_EQ(host.state(3), SlotState::failed(Message("error.x.broken").with("detail", "d")));

  // Failed and NeedsPermission refuse calls like a stopped module.
  for (const char* id : {"a.fail", "a.perm", "a.win"}) {
    auto r = host.call(id, "status", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), std::string("error.module.not_running id=") + id);
  }
  EXPECT_EQ(host.call("a.none", "x", nullptr).error().text(), "error.module.not_found id=a.none");
  auto answer = host.call("a.plain", "list", Json{{"n", 1}});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(to_json_text(*answer), R"({"args":{"n":1},"method":"list"})");

  // A granted permission lets the next start through; Unknown does not.
  env_->set_permission(Permission::full_disk_access, PermissionStatus::Unknown);
  host.start(2);
  EXPECT_EQ(host.state(2).kind, SlotState::NeedsPermission);
  env_->set_permission(Permission::full_disk_access, PermissionStatus::Granted);
  host.start(2);
  EXPECT_EQ(host.state(2), SlotState::Running);

  take_log();
  for (size_t i = 0; i < host.size(); ++i) host.stop(i);
  // Only the two running modules are told to stop. The failed slot still goes back to Stopped,
  // while Unsupported survives a stop.
  EXPECT_EQ(take_log(), (std::vector<std::string>{"a.plain stop", "a.perm stop"}));
  EXPECT_EQ(host.state(1), SlotState::Unsupported);
  EXPECT_EQ(host.state(3), SlotState::Stopped);  // the error is cleared
}

TEST_F(Host, ViewJsonInDeclaredOrder) {
  // Declared as z, then a. The manifest part of the JSON must keep that order, while the effective
  // values come from a sorted map and so read a, then z.
  auto m = with_toggles("a.b", {{"z", true}, {"a", false}});
  m.choices.push_back({"c", "l.c", {{"x", "l.x", "/x.webp"}}, "x"});
  m.requires_permission = Permission::elevated;
  // The failure stays hidden at the first start, because the permission is checked before the
  // module is called. It shows once the permission is granted.
  add(m).fail_with = Message("error.x.broken").with("detail", "d");
  add(manifest_for("c.d"));
  ModuleHost host = make();
  host.start(0);
  EXPECT_EQ(to_json_text(host.view(0).to_json()),
            R"({"manifest":{"id":"a.b","name_key":"n","description_key":"d","platforms":["windows","macos"],)"
            R"("group":"other","default_enabled":true,"requires_permission":"elevated","resident":false,)"
            R"("toggles":[{"id":"z","label_key":"l.z","default":true},{"id":"a","label_key":"l.a","default":false}],)"
            R"("choices":[{"id":"c","label_key":"l.c","options":[{"value":"x","label_key":"l.x","image":"/x.webp"}],)"
            R"("default":"x"}],"actions":[],"always_on":false},"enabled":true,)"
            R"("status":{"kind":"needs_permission","permission":"elevated"},"toggles":{"a":false,"z":true},)"
            R"("choices":{"c":"x"}})");
  env_->set_permission(Permission::elevated, PermissionStatus::Granted);
  host.start(0);
  EXPECT_EQ(to_json_text(host.view(0).status.to_json()),
            R"({"kind":"failed","error":{"key":"error.x.broken","params":{"detail":"d"}}})");
  host.start(1);
  EXPECT_EQ(to_json_text(host.view(1).status.to_json()), R"({"kind":"running"})");
  EXPECT_EQ(host.list().size(), 2u);
}

TEST_F(Host, ToggleOfAStoppedModuleIsSavedAndGivenAtStart) {
  add(with_toggles("a.b", {{"t", true}}));
  ModuleHost host = make();
  EXPECT_FALSE(std::filesystem::exists(config()));  // nothing written until a change
  auto v = host.set_toggle("a.b", "t", false);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->toggles.at("t"), false);
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(slurp(config()), "schema_version = 1\n\n[modules.\"a.b\".toggles]\nt = false\n");
  host.start(0);
  // The stored false reaches the module as part of its start, in place of the declared default
  // true and without a separate toggle call.
  EXPECT_EQ(take_log(), (std::vector<std::string>{"a.b start t=0"}));

  auto bad = host.set_toggle("a.b", "nope", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "error.module.unknown_toggle id=a.b toggle=nope");
  EXPECT_EQ(host.set_toggle("x.y", "t", true).error().text(), "error.module.not_found id=x.y");
}

TEST_F(Host, RunningModuleIsToldOnlyAfterTheSave) {
  add(with_toggles("a.b", {{"t", true}}));
  ModuleHost host = make();
  host.start(0);
  std::string file_when_told;
  // Reads the settings file at the very moment the module is told, which is the only way to see
  // that the save came first.
  fakes_[0]->on_tell = [&] { file_when_told = slurp(config()); };
  ASSERT_TRUE(host.set_toggle("a.b", "t", false).ok());
  EXPECT_EQ(file_when_told, "schema_version = 1\n\n[modules.\"a.b\".toggles]\nt = false\n");
  // The log still holds the entry of the start, so only its last line is compared.
  EXPECT_EQ(take_log().back(), "a.b toggle t=0");
}

TEST_F(Host, FailedSaveKeepsTheValueAndLeavesTheModuleUntold) {
  add(with_choice("a.b"));
  ModuleHost host = make();
  host.start(0);
  take_log();
  // Turns the settings path into a non-empty directory. This has to come after the host is built,
  // or creation would meet the directory when it reads the settings.
  std::filesystem::create_directories(config() / "blocker");  // the rename over it fails
  auto r = host.set_choice("a.b", "form", "b");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key(), "error.config.write");
  EXPECT_EQ(*r.error().param("path"), config().string());
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(host.view(0).choices.at("form"), "b");

  // The stored flag and the slot now differ on purpose: the view says disabled while the module
  // keeps running, because the save failed before the stop.
  auto e = host.set_enabled("a.b", false);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(host.state(0), SlotState::Running);  // neither stopped nor told
  EXPECT_FALSE(host.view(0).enabled);
}

TEST_F(Host, ChoicesCheckedAgainstOptionsThenTheModule) {
  add(with_choice("a.b"));
  ModuleHost host = make();
  // An undeclared choice id gives the same error key and "toggle" parameter as an undeclared
  // toggle.
  EXPECT_EQ(host.set_choice("a.b", "size", "a").error().text(), "error.module.unknown_toggle id=a.b toggle=size");
  EXPECT_EQ(host.set_choice("a.b", "form", "c").error().text(), "error.module.bad_choice choice=form id=a.b value=c");
  // Not one of the declared options, so it is the module's own answer that lets it through,
  // whereas "c" above is refused. The snapshot then carries just "custom", without the part after
  // the colon.
  auto v = host.set_choice("a.b", "form", "custom:fox");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->choices.at("form"), "custom:fox");
  EXPECT_EQ(host.settings_snapshot().at("choice.a.b.form"), "custom");
  EXPECT_FALSE(host.set_choice("a.b", "form", "B").ok());  // exact bytes only
  ASSERT_TRUE(host.set_choice("a.b", "form", "b").ok());
  EXPECT_EQ(host.settings_snapshot().at("choice.a.b.form"), "b");
}

TEST_F(Host, StoredChoiceThatNoLongerFitsActsAsTheDefaultAndStays) {
  // Neither stored entry fits the manifest: "gone" is not an option of "form", and the toggle
  // "other" is not declared.
  put(config(),
      "schema_version = 1\n\n[modules.\"a.b\".choices]\nform = \"gone\"\n\n"
      "[modules.\"a.b\".toggles]\nother = true\n");
  add(with_choice("a.b"));
  ModuleHost host = make();
  EXPECT_EQ(host.view(0).choices.at("form"), "a");
  EXPECT_TRUE(host.view(0).toggles.empty());  // undeclared stored toggles are ignored
  host.start(0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"a.b start form=a"}));
  // Any change rewrites the whole file, so this shows that the unfitting entries survive a save
  // instead of being dropped or replaced by the default.
  ASSERT_TRUE(host.set_enabled("a.b", true).ok());
  EXPECT_EQ(slurp(config()),
            "schema_version = 1\n\n[modules.\"a.b\"]\nenabled = true\n\n[modules.\"a.b\".toggles]\nother = true\n\n"
            "[modules.\"a.b\".choices]\nform = \"gone\"\n");
}

TEST_F(Host, EnablingFollowsAlwaysOnAndPlatform) {
  auto always = manifest_for("app.x");
  always.always_on = true;
  always.resident = true;
  add(always);
  auto win = manifest_for("a.win");
  win.platforms = {Platform::windows};
  add(win);
  add(manifest_for("a.b"));
  ModuleHost host = make();

  // Both values are tried because neither may have an effect: false does not disable the module,
  // and true neither starts it nor writes a file.
  for (bool value : {false, true}) {
    auto v = host.set_enabled("app.x", value);
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE(v->enabled);
  }
  EXPECT_FALSE(std::filesystem::exists(config()));
  EXPECT_TRUE(take_log().empty());

  // The wish is stored even though the module cannot run here; only the status stays Unsupported.
  auto v = host.set_enabled("a.win", true);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->status, SlotState::Unsupported);
  EXPECT_EQ(slurp(config()), "schema_version = 1\n\n[modules.\"a.win\"]\nenabled = true\n");

  ASSERT_TRUE(host.set_enabled("a.b", true).ok());
  ASSERT_TRUE(host.set_enabled("a.b", false).ok());
  EXPECT_EQ(take_log(), (std::vector<std::string>{"a.b start", "a.b stop"}));
  EXPECT_EQ(host.state(2), SlotState::Stopped);
}

TEST_F(Host, BackgroundKeepsResidentModulesAndLeavesOtherStates) {
  auto resident = manifest_for("a.res");
  resident.resident = true;
  add(resident);
  // Despite its id, this module keeps the default platforms and is supported. It is the ordinary,
  // non-resident one that must stop in the background.
  add(manifest_for("a.win"));
  add(manifest_for("a.fail")).fail_with = Message("error.x");
  auto perm = manifest_for("a.perm");
  perm.requires_permission = Permission::elevated;
  add(perm);
  auto off = manifest_for("a.off");
  off.default_enabled = false;
  add(off);
  ModuleHost host = make();
  host.set_all_active(true);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"a.res start", "a.win start", "a.fail start"}));
  // The module that is off by default was skipped, so its slot never left Stopped.
  EXPECT_EQ(host.state(4), SlotState::Stopped);
  host.set_all_active(false);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"a.win stop"}));
  EXPECT_EQ(host.state(0), SlotState::Running);
  EXPECT_EQ(host.state(2).kind, SlotState::Failed);
  EXPECT_EQ(host.state(3).kind, SlotState::NeedsPermission);
}

// A data folder that takes no more bytes (a full disk) does not stop the
// start: the migration holds in memory and the stored file stays as it was.
TEST_F(Host, AMigrationThatCannotBeSavedDoesNotStopTheStart) {
  const std::string stored = "schema_version = 1\n\n[modules.\"app.y\"]\nenabled = false\n";
  put(config(), stored);
  auto y = manifest_for("app.y");
  y.always_on = true;
  add(y);
  // The block runs in a child process, so the file size limit and the ignored signal do not touch
  // the other tests. The signal must be ignored because its default action would kill the process,
  // whereas now the write merely fails. Leaving through `_Exit` skips destructors and passes the
  // result on as the exit code.
  EXPECT_EXIT(
      {
        rlimit none{};  // no byte may be written to a file, as on a full disk
        ::setrlimit(RLIMIT_FSIZE, &none);
        std::signal(SIGXFSZ, SIG_IGN);
        auto host = ModuleHost::create(std::move(modules_), env_);
        bool migrated = host.ok() && host->pending().size() == 1 && host->pending()[0] == "app.y";
        std::_Exit(migrated ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");  // (the log line itself cannot be captured: it too goes to a file)
  // The child worked on the same folder on disk, so the parent can check what it left there.
  EXPECT_EQ(slurp(config()), stored);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

TEST_F(Host, AlwaysOnModuleStoredOffIsMigratedAtItsFirstStart) {
  // Four cases: app.x is always on, stored off and has a stored toggle; app.y is the same without
  // toggles; app.z is always on and already stored on; a.off is stored off but is an ordinary
  // module. Only the first two need migrating.
  put(config(),
      "schema_version = 1\n\n[modules.\"app.x\"]\nenabled = false\n\n[modules.\"app.x\".toggles]\nb = true\n\n"
      "[modules.\"app.y\"]\nenabled = false\n\n[modules.\"app.z\"]\nenabled = true\n\n"
      "[modules.\"a.off\"]\nenabled = false\n");
  // With the stored b = true over its default, the effective values are a=0, b=1, c=1. The
  // migration therefore has b and c to switch off, and a is left alone.
  auto x = with_toggles("app.x", {{"c", true}, {"b", false}, {"a", false}});
  x.always_on = true;
  add(x);
  auto y = manifest_for("app.y");
  y.always_on = true;
  add(y);
  auto z = manifest_for("app.z");
  z.always_on = true;
  add(z);
  add(manifest_for("a.off"));
  ModuleHost host = make();
  EXPECT_EQ(host.pending(), (std::vector<std::string>{"app.x", "app.y"}));
  // The stored "off" is removed, not turned into true, which leaves app.y with an empty table. The
  // "off" of a.off stays.
  const std::string migrated =
      "schema_version = 1\n\n[modules.\"a.off\"]\nenabled = false\n\n[modules.\"app.x\".toggles]\nb = true\n\n"
      "[modules.\"app.y\"]\n\n[modules.\"app.z\"]\nenabled = true\n";
  EXPECT_EQ(slurp(config()), migrated);

  // A start that fails migrates nothing.
  fakes_[0]->fail_with = Message("error.x");
  // The module must stay pending after a failed start, so that a later successful one can still
  // switch its toggles off.
  host.start(0);
  EXPECT_EQ(host.pending().size(), 2u);
  EXPECT_EQ(slurp(config()), migrated);
  take_log();

  fakes_[0]->fail_with.reset();
  std::vector<std::string> files;
  fakes_[0]->on_tell = [&] { files.push_back(slurp(config())); };
  host.start(0);
  // The module starts with its old values first and is then told of each toggle that was on, in
  // sorted order.
  EXPECT_EQ(take_log(), (std::vector<std::string>{"app.x start a=0 b=1 c=1", "app.x toggle b=0", "app.x toggle c=0"}));
  ASSERT_EQ(files.size(), 2u);  // each toggle saved before the module hears of it
  // The blank line straight after b = false proves that c was not yet in the file when the module
  // heard about b.
  EXPECT_NE(files[0].find("[modules.\"app.x\".toggles]\nb = false\n\n"), std::string::npos) << files[0];
  EXPECT_NE(files[1].find("b = false\nc = false\n"), std::string::npos) << files[1];
  EXPECT_EQ(host.pending(), (std::vector<std::string>{"app.y"}));

  host.stop(0);
  host.start(0);
  // The module has left the pending list, so the second start sends no toggle calls and simply
  // passes the saved zeros.
  EXPECT_EQ(take_log(), (std::vector<std::string>{"app.x stop", "app.x start a=0 b=0 c=0"}));
}

TEST_F(Host, BrokenSettingsAreSetAsideAndRewrittenOnlyOnChange) {
  // The capital letter makes the mode unacceptable, and that one bad value is enough to set the
  // whole file aside.
  put(config(), "schema_version = 1\nmode = \"Pro\"\n");
  add(with_toggles("a.b", {{"t", true}}));
  ModuleHost host = make();
  EXPECT_EQ(slurp(dir_.path() / "config.toml.broken"), "schema_version = 1\nmode = \"Pro\"\n");
  EXPECT_FALSE(std::filesystem::exists(config()));
  EXPECT_FALSE(host.settings().mode.has_value());
  // The value equals the declared default, yet it is still stored and written.
  ASSERT_TRUE(host.set_toggle("a.b", "t", true).ok());
  EXPECT_EQ(slurp(config()), "schema_version = 1\n\n[modules.\"a.b\".toggles]\nt = true\n");
}

TEST_F(Host, MarkSeenSavesOnlyNewMarkers) {
  add(manifest_for("a.b"));
  ModuleHost host = make();
  EXPECT_TRUE(host.mark_seen("window_closed"));
  EXPECT_EQ(slurp(config()), "schema_version = 1\nseen = [\"window_closed\"]\n\n[modules]\n");
  // With the file gone, any save would create it again, so its absence below proves that a known
  // marker causes no write.
  std::filesystem::remove(config());
  EXPECT_FALSE(host.mark_seen("window_closed"));
  EXPECT_FALSE(std::filesystem::exists(config()));
  std::filesystem::create_directories(config() / "blocker");
  EXPECT_TRUE(host.mark_seen("key_taken.alt_space"));  // a failed save is ignored
  EXPECT_EQ(host.settings().seen.size(), 2u);
}

TEST_F(Host, SnapshotDimensions) {
  // The id is replaced on the next line; the choice set up by the helper stays.
  auto perm = with_choice("Disk-Usage.x");
  perm.id = "disk.usage";
  perm.requires_permission = Permission::full_disk_access;
  add(perm);
  // Needs the same permission as the first module, and the snapshot holds one entry for the two of
  // them. Being off by default, it also covers the "off" value.
  auto also = manifest_for("a.also");
  also.requires_permission = Permission::full_disk_access;
  also.default_enabled = false;
  add(also);
  auto win = manifest_for("a.win");
  win.platforms = {Platform::windows};
  // Unsupported on the fake platform, so the snapshot has no entry for it.
  add(win);
  env_->set_permission(Permission::full_disk_access, PermissionStatus::Granted);
  ModuleHost host = make();
  host.mutable_settings().language = "zh-CN";
  host.mutable_settings().mode = AppMode::pro;
  ASSERT_TRUE(host.set_choice("disk.usage", "form", "b").ok());
  EXPECT_EQ(host.settings_snapshot(), (std::map<std::string, std::string>{
                                          {"app.language", "zh_cn"},
                                          {"app.mode", "pro"},
                                          {"choice.disk.usage.form", "b"},
                                          {"module.a.also", "off"},
                                          {"module.disk.usage", "on"},
                                          {"permission.full_disk_access", "granted"},
                                      }));
  EXPECT_EQ(normalize_dimension("Zh-Hant TW.x"), "zh_hant_tw.x");
}

TEST_F(Host, SinkAndRunnerReachModulesStartedAfterTheyAreSet) {
  add(manifest_for("a.b"));
  ModuleHost host = make();
  host.start(0);
  // A copy, because the second start hands the module a new context and the old one is still
  // needed for the last check.
  ModuleContext before = fakes_[0]->context_;
  before.emit_json("lost", Json::object());  // the default sink drops it

  std::vector<std::string> seen;
  auto sink = std::make_shared<const std::function<void(ModuleEvent)>>(
      [&](ModuleEvent e) { seen.push_back(e.module + " " + e.name + " " + to_json_text(e.payload)); });
  int jobs = 0;
  auto runner = std::make_shared<const std::function<void(Job)>>([&](Job job) {
    ++jobs;
    job();
  });
  host.set_event_sink(sink);
  host.set_main_runner(runner);
  // Setting the sink and runner does not reach a module that already runs; it needs a new start to
  // receive them.
  host.stop(0);
  host.start(0);
  const ModuleContext& after = fakes_[0]->context_;
  // Compares the shared pointers, so it asks for the very same sink object and not an equal one.
  EXPECT_EQ(after.events, sink);
  after.emit("state", Json{{"on", true}});
  bool ran = false;
  after.run_on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(jobs, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{R"(a.b state {"on":true})"}));
  EXPECT_NE(before.events, sink);  // an earlier context keeps its pair
}

TEST_F(Host, DroppingTheHostStopsRunningModules) {
  add(manifest_for("a.b"));
  add(manifest_for("c.d"));
  {
    // The inner scope destroys the host before the log is read. Only the second module was
    // started, so the first must not appear among the stops.
    ModuleHost host = make();
    host.start(1);
    take_log();
  }
  EXPECT_EQ(take_log(), (std::vector<std::string>{"c.d stop"}));
}

}  // namespace
}  // namespace tw
