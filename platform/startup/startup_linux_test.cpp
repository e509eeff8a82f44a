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

bool has_arg(const ProcessSpec& spec, std::string_view arg) {
  return std::find(spec.args.begin(), spec.args.end(), arg) != spec.args.end();
}

class LinuxSourceTest : public ::testing::Test {
 protected:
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
    options_.pkexec = (dir_.path() / "no-pkexec").string();
    options_.run = runner_.runner();
  }

  TempDir dir_;
  fs::path home_;
  LinuxStartupOptions options_;
  ScriptedRunner runner_;
};

TEST_F(LinuxSourceTest, UnitsInOrderWithSystemctlStates) {
  put(home_ / ".config/systemd/user/zeta.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=default.target\n");
  put(home_ / ".config/systemd/user/Alpha.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=default.target\n");
  fs::create_symlink(home_ / ".config/systemd/user/zeta.service", home_ / ".config/systemd/user/default.target.wants/zeta.service");
  put(dir_.path() / "etc-user/shared.service", "[Service]\nExecStart=/bin/true\n");
  put(dir_.path() / "etc-system/daemon.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n");
  options_.systemd_running = true;
  runner_.answer = [](const ProcessSpec& spec) -> Result<ProcessOutput, ProcessError> {
    bool user = has_arg(spec, "--user");
    if (has_arg(spec, "list-unit-files"))
      return user ? exited(0, "zeta.service enabled enabled\nAlpha.service disabled enabled\n")
                  : exited(0, "daemon.service enabled enabled\n");
    if (has_arg(spec, "list-units")) return exited(0, "zeta.service loaded active running Zeta\n");
    return Err{ProcessError{ProcessError::Kind::spawn, "unexpected", ""}};
  };
  auto source = make_linux_startup_source(options_);
  auto items = source->launchd_jobs();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "Alpha.service");
  EXPECT_EQ(items[0].kind, ItemKind::user_agent);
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
  EXPECT_EQ(runner_.calls.size(), 3u);
  for (const auto& c : runner_.calls) {
    EXPECT_EQ(c.program, "/usr/bin/systemctl");
    EXPECT_TRUE(c.timeout.has_value());
  }
}

TEST_F(LinuxSourceTest, WithoutSystemdNothingIsRun) {
  put(dir_.path() / "etc-system/daemon.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n");
  options_.systemd_running = false;
  runner_.answer = [](const ProcessSpec&) -> Result<ProcessOutput, ProcessError> { return exited(0); };
  auto items = make_linux_startup_source(options_)->launchd_jobs();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].enabled);  // installable but linked nowhere
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(LinuxSourceTest, LoginItemsWithoutPkexecAreReadDirectly) {
  put(home_ / ".config/autostart/app.desktop", "[Desktop Entry]\nName=App\nExec=/bin/true\n");
  put(dir_.path() / "xdg/sys.desktop", "[Desktop Entry]\nName=Sys\nExec=/bin/false\nHidden=true\n");
  auto source = make_linux_startup_source(options_);
  std::atomic<bool> stop{false};
  auto outcome = source->read_background_dump("prompt", stop);
  auto& records = std::get<std::vector<BackgroundTaskRecord>>(outcome);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "App");
  EXPECT_EQ(records[0].uid, static_cast<int64_t>(::getuid()));
  EXPECT_EQ(records[1].name, "Sys");
  EXPECT_FALSE(records[1].enabled);
  EXPECT_TRUE(runner_.calls.empty());

  // Merged: the login items follow the jobs.
  auto items = collect_autostart_items(*source, records);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, ItemKind::login_item);
  EXPECT_EQ(items[0].program, "/bin/true");
  EXPECT_EQ(items[0].location, (home_ / ".config/autostart/app.desktop").string());
  EXPECT_EQ(items[0].reveal, items[0].location);
}

TEST_F(LinuxSourceTest, LoginItemsThroughPkexec) {
  options_.pkexec = (dir_.path() / "pkexec").string();
  put(options_.pkexec, "#!/bin/sh\n");
  ::chmod(options_.pkexec.c_str(), 0755);
  std::string frames = std::string("u\0", 2) + (home_ / ".config/autostart/a.desktop").string() +
                       std::string("\0[Desktop Entry]\nName=A\nExec=/bin/true\n\0", 40);
  int exit_code = 0;
  std::string err;
  runner_.answer = [&](const ProcessSpec&) -> Result<ProcessOutput, ProcessError> {
    return exited(exit_code, frames, err);
  };
  auto source = make_linux_startup_source(options_);
  std::atomic<bool> stop{false};

  auto ok = source->read_background_dump("Please", stop);
  ASSERT_EQ(std::get<std::vector<BackgroundTaskRecord>>(ok).size(), 1u);
  EXPECT_EQ(std::get<std::vector<BackgroundTaskRecord>>(ok)[0].name, "A");
  ASSERT_EQ(runner_.calls.size(), 1u);
  const ProcessSpec& spec = runner_.calls[0];
  EXPECT_EQ(spec.program, options_.pkexec);
  ASSERT_GE(spec.args.size(), 8u);
  EXPECT_EQ(spec.args[0], "--user");  // the reading runs with the user's own rights
  EXPECT_EQ(spec.args[2], "/bin/sh");
  EXPECT_EQ(spec.args[3], "-c");
  EXPECT_EQ(spec.args[4], kAutostartFramesScript);
  EXPECT_EQ(spec.args[6], home_.string());
  EXPECT_EQ(spec.args[7], options_.system_autostart);

  exit_code = 126;
  EXPECT_TRUE(std::holds_alternative<LoginItemsCancelled>(source->read_background_dump("p", stop)));
  exit_code = 127;
  err = "Error executing command as another user: Not authorized\n";
  EXPECT_EQ(std::get<Message>(source->read_background_dump("p", stop)),
            login_items_error("Error executing command as another user: Not authorized"));
  err.clear();
  EXPECT_EQ(std::get<Message>(source->read_background_dump("p", stop)), login_items_error("exit status 127"));
  runner_.answer = [](const ProcessSpec&) -> Result<ProcessOutput, ProcessError> {
    return Err{ProcessError{ProcessError::Kind::spawn, "Permission denied", ""}};
  };
  EXPECT_EQ(std::get<Message>(source->read_background_dump("p", stop)), login_items_error("Permission denied"));
}

TEST(LinuxSource, ThisMachineListsWithoutFailing) {
  auto source = make_linux_startup_source();
  for (const auto& item : source->launchd_jobs()) {
    EXPECT_FALSE(item.label.empty());
    EXPECT_NE(item.kind, ItemKind::login_item);
  }
}

}  // namespace
}  // namespace tw
