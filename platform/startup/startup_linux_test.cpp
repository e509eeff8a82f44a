/*
 * Runs the Linux source against unit and autostart files in a temporary folder, with a scripted
 * runner in place of systemctl. The fixture points the folder options there and hands over the
 * runner, and each test then writes its files, sets what it needs and builds the source, which
 * takes a copy of the options. Checks cover the items or records that come back and the commands
 * that were asked for. The last test uses the default options on the real machine instead.
 */
#include "platform/startup/startup_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mutex>

#include "core/host/host_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using tw::testing::put;
using tw::testing::TempDir;

// A runner that answers by the command line and records every call.
struct ScriptedRunner {
  std::vector<ProcessSpec> calls;
  std::function<Result<ProcessOutput, ProcessError>(const ProcessSpec&)> answer;

  // The lambda holds a pointer to this object, so the object has to outlive the source. In return
  // the answer is looked up at each call, and a test can set it after SetUp has already passed the
  // runner on.
  CommandRunner runner() {
    return [this](const ProcessSpec& spec, const std::atomic<bool>&) {
      calls.push_back(spec);
      return answer(spec);
    };
  }
};

ProcessOutput exited(int code, std::string out = "", std::string err = "") {
  ProcessOutput o;
  o.exit.code = code;
  o.out = std::move(out);
  o.err = std::move(err);
  return o;
}

// Compares whole arguments, not parts of them.
bool has_arg(const ProcessSpec& spec, std::string_view arg) {
  return std::find(spec.args.begin(), spec.args.end(), arg) != spec.args.end();
}

class LinuxSourceTest : public ::testing::Test {
 protected:
  // Each folder option is replaced, so units and autostart entries of the machine running the test
  // do not get into the results.
  void SetUp() override {
    home_ = dir_.path() / "home";
    fs::create_directories(home_ / ".config/systemd/user/default.target.wants");
    fs::create_directories(home_ / ".config/autostart");
    fs::create_directories(dir_.path() / "etc-user");
    fs::create_directories(dir_.path() / "etc-system");
    fs::create_directories(dir_.path() / "xdg");
    options_.home = home_.string();
    options_.global_units = (dir_.path() / "etc-user").string();
    options_.system_units = (dir_.path() / "etc-system").string();
    options_.system_autostart = (dir_.path() / "xdg").string();
    options_.run = runner_.runner();
  }

  TempDir dir_;
  fs::path home_;
  LinuxStartupOptions options_;
  ScriptedRunner runner_;
};

// Follows one listing through its three folders: the user's units sorted by label, then the global
// ones, then the system's. "Alpha" comes before "zeta" because the sort is by bytes, and the files
// are written in the other order to prove it.
TEST_F(LinuxSourceTest, UnitsInOrderWithSystemctlStates) {
  put(home_ / ".config/systemd/user/zeta.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=default.target\n");
  put(home_ / ".config/systemd/user/Alpha.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=default.target\n");
  fs::create_symlink(home_ / ".config/systemd/user/zeta.service", home_ / ".config/systemd/user/default.target.wants/zeta.service");
  put(dir_.path() / "etc-user/shared.service", "[Service]\nExecStart=/bin/true\n");
  put(dir_.path() / "etc-system/daemon.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n");
  // Set by hand so that the result does not depend on whether systemd runs on the test machine.
  options_.systemd_running = true;
  runner_.answer = [](const ProcessSpec& spec) -> Result<ProcessOutput, ProcessError> {
    bool user = has_arg(spec, "--user");
    if (has_arg(spec, "list-unit-files"))
      return user ? exited(0, "zeta.service enabled enabled\nAlpha.service disabled enabled\n")
                  : exited(0, "daemon.service enabled enabled\n");
    if (has_arg(spec, "list-units")) return exited(0, "zeta.service loaded active running Zeta\n");
    // A command the test does not expect fails to start. The source would carry on with empty
    // output, so it is the count of calls further down that reveals it.
    return Err{ProcessError{ProcessError::Kind::spawn, "unexpected", ""}};
  };
  auto source = make_linux_startup_source(options_);
  auto items = source->launchd_jobs();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "Alpha.service");
  EXPECT_EQ(items[0].kind, ItemKind::user_agent);
  // Alpha has an Install section, but the state systemctl reports is "disabled", and it is also
  // missing from the running units. An agent then gets false, not an empty value.
  EXPECT_FALSE(items[0].enabled);
  EXPECT_EQ(items[0].running, false);
  EXPECT_EQ(items[1].label, "zeta.service");
  EXPECT_TRUE(items[1].enabled);
  EXPECT_TRUE(items[1].run_at_load);
  EXPECT_EQ(items[1].running, true);
  EXPECT_EQ(items[2].kind, ItemKind::global_agent);
  EXPECT_EQ(items[3].kind, ItemKind::daemon);
  EXPECT_TRUE(items[3].enabled);
  EXPECT_EQ(items[3].running, std::nullopt);
  EXPECT_EQ(items[3].program, "/bin/true");
  EXPECT_TRUE(items[3].program_exists);
  // The three calls are the user's unit files, the user's running units and the system's unit
  // files. There is no fourth for running daemons, which is why the daemon above has no running
  // state.
  EXPECT_EQ(runner_.calls.size(), 3u);
  for (const auto& c : runner_.calls) {
    EXPECT_EQ(c.program, "/usr/bin/systemctl");
    // Without a time limit a systemctl that hangs would hold up the listing for good.
    EXPECT_TRUE(c.timeout.has_value());
  }
}

TEST_F(LinuxSourceTest, WithoutSystemdNothingIsRun) {
  put(dir_.path() / "etc-system/daemon.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n");
  options_.systemd_running = false;
  // An answer is set although no call is expected, so that a stray one would be recorded and fail
  // the check on calls.
  runner_.answer = [](const ProcessSpec&) -> Result<ProcessOutput, ProcessError> { return exited(0); };
  auto items = make_linux_startup_source(options_)->launchd_jobs();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].enabled);  // installable but linked nowhere
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(LinuxSourceTest, LoginItemsAreReadDirectlyWithoutAnyDialog) {
  put(home_ / ".config/autostart/app.desktop", "[Desktop Entry]\nName=App\nExec=/bin/true\n");
  // Hidden=true switches the entry off but does not remove it: its record is still returned, with
  // enabled false.
  put(dir_.path() / "xdg/sys.desktop", "[Desktop Entry]\nName=Sys\nExec=/bin/false\nHidden=true\n");
  auto source = make_linux_startup_source(options_);
  std::atomic<bool> stop{false};
  auto outcome = source->read_background_dump("prompt", "en", stop);
  auto& records = std::get<std::vector<BackgroundTaskRecord>>(outcome);
  ASSERT_EQ(records.size(), 2u);
  // The name is the file name without ".desktop", and the Name key goes to app_name. The two
  // differ only in case here, so they are easy to mix up.
  EXPECT_EQ(records[0].name, "app");
  EXPECT_EQ(records[0].app_name, "App");
  EXPECT_EQ(records[0].uid, static_cast<int64_t>(::getuid()));
  EXPECT_EQ(records[1].name, "sys");
  EXPECT_EQ(records[1].app_name, "Sys");
  EXPECT_FALSE(records[1].enabled);
  EXPECT_TRUE(runner_.calls.empty());

  // Merged: the login items follow the jobs.
  auto items = collect_autostart_items(*source, records, "en");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, ItemKind::login_item);
  EXPECT_EQ(items[0].label, "app");
  EXPECT_EQ(items[0].app_name, "App");
  EXPECT_EQ(items[0].program, "/bin/true");
  // The location is the desktop file, not the program it starts, and since that file exists it can
  // be revealed as well.
  EXPECT_EQ(items[0].location, (home_ / ".config/autostart/app.desktop").string());
  EXPECT_EQ(items[0].reveal, items[0].location);
}

TEST_F(LinuxSourceTest, EveryListingHasTheLoginItemsAndOurOwnEntryByItsLabelAndName) {
  put(home_ / ".config/autostart/app.desktop", "[Desktop Entry]\nName=App\nName[ko]=앱\nExec=/bin/true\n");
  put(home_ / ".config/autostart/com.tidewell.desktop.login.desktop",
      "[Desktop Entry]\nName=Tidewell\nExec=/usr/bin/tidewell --tray\n");
  // The user's file takes the place of a system file of the same name.
  put(dir_.path() / "xdg/com.tidewell.desktop.login.desktop", "[Desktop Entry]\nName=Other\nExec=/bin/true\n");
  auto source = make_linux_startup_source(options_);
  // No records are passed in, and the login items are still expected in the result. With "ko" the
  // first entry takes its Name[ko]; the second has no such key and falls back to the plain Name.
  auto items = collect_autostart_items(*source, std::nullopt, "ko");
  std::vector<std::string> labels;
  std::vector<std::optional<std::string>> names;
  for (const auto& i : items) {
    labels.push_back(i.label);
    names.push_back(i.app_name);
  }
  // Three desktop files give two items, because the system file with the same name is left out.
  EXPECT_EQ(labels, (std::vector<std::string>{"app", "com.tidewell.desktop.login"}));
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"앱", "Tidewell"}));
  EXPECT_TRUE(runner_.calls.empty());
}

// What is installed here is unknown and may be nothing, so only what must hold on each machine is
// checked: labels are not empty, and launchd_jobs returns units, never login items.
TEST(LinuxSource, ThisMachineListsWithoutFailing) {
  auto source = make_linux_startup_source();
  for (const auto& item : source->launchd_jobs()) {
    EXPECT_FALSE(item.label.empty());
    EXPECT_NE(item.kind, ItemKind::login_item);
  }
}

}  // namespace
}  // namespace tw
