/*
 * Tests the platform basics in two ways: the pure helpers with literal inputs, and the public
 * functions against the running process after changing its environment. The environment belongs to
 * the whole process, so ScopedEnv restores it when a test ends and later tests start from the same
 * values. Tests that expect a certain folder therefore first set or clear the variables that take
 * part in the choice. The last test compares the system's PlatformEnv with a fake one.
 */
#include "platform/basics/basics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/basics/platform_env.h"

namespace tw {
namespace {

using basics_internal::os_tag_from_os_release;
using basics_internal::resolve_data_dir;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Saves the old value only at the first change of a name, so a test may set a variable
  // repeatedly and still get back what was there before it. A null value unsets the variable,
  // which is not the same as setting it to "".
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Runs as well when a failed ASSERT leaves the test early.
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // None marks a variable that was not set, so that it is removed again and not left empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

// An empty or relative XDG path gives way to the home folder, and an empty home path counts as no
// home at all.
TEST(DataDir, FollowsXdgThenHomeThenTemp) {
  EXPECT_EQ(resolve_data_dir("/x/data", "/home/u", "/tmp"), "/x/data/Tidewell");
  EXPECT_EQ(resolve_data_dir("", "/home/u", "/tmp"), "/home/u/.local/share/Tidewell");
  EXPECT_EQ(resolve_data_dir("relative/data", "/home/u", "/tmp"), "/home/u/.local/share/Tidewell");
  EXPECT_EQ(resolve_data_dir(std::nullopt, "/home/u", "/tmp"), "/home/u/.local/share/Tidewell");
  EXPECT_EQ(resolve_data_dir(std::nullopt, std::nullopt, "/var/tmp"), "/var/tmp/Tidewell");
  EXPECT_EQ(resolve_data_dir(std::nullopt, std::filesystem::path(), "/tmp"), "/tmp/Tidewell");
}

TEST(DataDir, EmptyHomeFallsBackToThePasswordDatabase) {
  ScopedEnv env;
  // Both variables must be gone: the first would win over any home folder, and the second would
  // make home_dir skip HOME, hiding the fallback under test.
  env.set("XDG_DATA_HOME", nullptr);
  env.set("APP_SANDBOX_CONTAINER_ID", nullptr);
  env.set("HOME", "");
  auto home = home_dir();
  ASSERT_TRUE(home.has_value());  // the test user has a passwd entry
  EXPECT_EQ(data_dir(), *home / ".local/share/Tidewell");
}

TEST(DataDir, InsideASandboxHomeDirIgnoresHome) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", "/sandbox/container/Data");
  // An empty value is enough, since is_sandboxed asks only whether the variable exists.
  env.set("APP_SANDBOX_CONTAINER_ID", "");
  EXPECT_TRUE(is_sandboxed());
  // data_dir still follows HOME here; only home_dir turns to the password database.
  EXPECT_EQ(data_dir(), "/sandbox/container/Data/.local/share/Tidewell");
  auto home = home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_NE(*home, "/sandbox/container/Data");
  env.set("APP_SANDBOX_CONTAINER_ID", nullptr);
  // With the variable gone, HOME counts again within the same process.
  EXPECT_EQ(home_dir(), std::filesystem::path("/sandbox/container/Data"));
}

// A type other than "wayland" or "x11", the empty one included, leaves the decision to the
// display, where an empty value counts like an unset one.
TEST(WaylandSession, TheSessionTypeDecidesWhenItNamesOne) {
  using basics_internal::wayland_session;
  struct Case {
    std::optional<std::string_view> type, display;
    bool wayland;
  } cases[] = {
      {"wayland", std::nullopt, true},  // X clients on XWayland see keys only while theirs have the focus
      {"wayland", "", true},
      {"x11", "wayland-0", false},
      {"tty", "wayland-1", true},  // a compositor started from a text console
      {"", "wayland-0", true},
      {"tty", std::nullopt, false},
      {std::nullopt, "wayland-0", true},
      {std::nullopt, "", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wayland_session(c.type, c.display), c.wayland)
        << c.type.value_or("(unset)") << " " << c.display.value_or("(unset)");
  }
}

// The rows cover the quoting styles, a carriage return, a missing last newline and keys that only
// contain VERSION_ID. An unclosed quote voids the value, while an empty major part leaves the bare
// "linux-".
TEST(OsVersion, MajorVersionOfVersionId) {
  struct Case {
    const char* text;
    const char* tag;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "linux-12"},
      {"VERSION_ID=22.04\n", "linux-22"},
      {"VERSION_ID='26.0'\r\n", "linux-26"},
      {"VERSION_ID=\"15.3.1\"", "linux-15"},
      {"VERSION_ID=\"12a.1\"\n", "linux-unknown"},
      {"VERSION_ID=\".5\"\n", "linux-"},
      {"VERSION_ID=\"\"\n", "linux-"},
      {"VERSION_ID=\"12\n", "linux-unknown"},
      {"NAME=Debian\nPRETTY_NAME=\"Debian trixie/sid\"\n", "linux-unknown"},
      {"# VERSION_ID=9\nMY_VERSION_ID=8\n", "linux-unknown"},
      {"", "linux-unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_tag_from_os_release(c.text), c.tag) << c.text;
  // The machine's own version is not known here, so only the prefix is checked; rfind from
  // position 0 can match nowhere but at the start.
  EXPECT_EQ(os_version().rfind("linux-", 0), 0u);
}

TEST(DataUrl, StandardBase64WithPadding) {
  EXPECT_EQ(data_url("image/png", ""), "data:image/png;base64,");
  EXPECT_EQ(data_url("image/png", "f"), "data:image/png;base64,Zg==");
  EXPECT_EQ(data_url("image/png", "fo"), "data:image/png;base64,Zm8=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // The explicit length keeps the zero byte, at which a plain literal would end. The bits of fb ff
  // 00 split into 62, 63, 60 and 0, which covers the last two signs of the alphabet and bytes
  // above 0x7f.
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\x00", 3)), "+/8A");
}

// The floor rules out the fallback 0 and a clock that counts from boot.
TEST(NowSecs, IsWallClockSeconds) { EXPECT_GT(now_secs(), 1700000000u); }

TEST(LegacyPopups, RemovedAndMissingIsFine) {
  ScopedEnv env;
  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("tw-basics-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Tidewell");
  env.set("XDG_DATA_HOME", dir.c_str());
  std::ofstream(dir / "Tidewell" / "popups.json") << "{}";
  remove_legacy_popups();
  EXPECT_FALSE(std::filesystem::exists(dir / "Tidewell" / "popups.json"));
  remove_legacy_popups();  // nothing there: no complaint
  std::filesystem::remove_all(dir);
}

TEST(PlatformEnv, LinuxIsTheMacosEditionWithoutPermissions) {
  auto env = make_platform_env();
  EXPECT_EQ(env->platform(), Platform::macos);
  EXPECT_EQ(env->permission_status(Permission::full_disk_access), PermissionStatus::Unknown);
  FakePlatformEnv fake("/data", Platform::windows);
  fake.set_permission(Permission::elevated, PermissionStatus::Granted);
  EXPECT_EQ(fake.permission_status(Permission::elevated), PermissionStatus::Granted);
  EXPECT_EQ(fake.permission_status(Permission::privileged_helper), PermissionStatus::Unknown);
  // The two status queries on the fake are counted; setting a permission is not.
  EXPECT_EQ(fake.permission_probes(), 2);
}

}  // namespace
}  // namespace tw
