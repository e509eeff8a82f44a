#include "platform/login/login_agent.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <set>

#include "core/atomic_file.h"
#include "core/testing/odd_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The argv the desktop builds from the entry: the key file's string rule,
// then the field codes ("%%" is a "%"), then the shell-like quoting.
std::vector<std::string> exec_argv(const std::string& entry) {
  std::vector<std::string> out;
  g_autoptr(GKeyFile) kf = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, &error)) {
    ADD_FAILURE() << error->message;
    return out;
  }
  g_autofree char* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &error);
  if (!exec) {
    ADD_FAILURE() << error->message;
    return out;
  }
  std::string expanded;
  for (const char* p = exec; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') ++p;
    expanded += *p;
  }
  int argc = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, &error)) {
    ADD_FAILURE() << error->message;
    return out;
  }
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  g_strfreev(argv);
  return out;
}

TEST(AutostartEntry, ExactBytes) {
  EXPECT_EQ(*autostart_entry("/opt/Tidewell/tidewell"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tidewell\n"
            "Exec=\"/opt/Tidewell/tidewell\" --tray\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(quote_exec_argument(R"(/a b/"x"$y`z\w%1)"), R"("/a b/\\"x\\"\\$y\\`z\\\\w%%1")");
}

TEST(AutostartEntry, AwkwardPathsReadBackToTheSamePathAndTray) {
  for (std::string path : {"/opt/Tide well/tidewell", "/home/a&b/<x>/tidewell", "/home/\"q\"/'s'/tidewell",
                           "/home/$HOME/`id`/tidewell", "/home/100%/%f %u/tidewell", R"(/home/back\slash\\/tidewell)",
                           "/home/;|*?~#=[]{}/tidewell", "/home/日本/tidewell", "/x/&lt;/tidewell"}) {
    auto entry = autostart_entry(path);
    ASSERT_TRUE(entry.ok()) << path;
    std::vector<std::string> expected{path, "--tray"};
    if (path.find('%') != std::string::npos) expected.insert(expected.begin(), "env");
    EXPECT_EQ(exec_argv(*entry), expected) << *entry;
  }
}

// What a GLib-based session does with the entry: it loads it only when the
// Exec line's first word, as written, is a program it finds, then launches
// it. The program is a script that writes down how it was called.
TEST(AutostartEntry, GlibSessionsLoadAndStartTheEntryForAwkwardPaths) {
  fs::path root = fs::path(::testing::TempDir()) / ("login-glib-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (std::string folder : {"plain", "100% sure/%f %u", R"(a "q" $x\b)"}) {
    fs::path dir = root / folder;
    fs::create_directories(dir);
    fs::path program = dir / "tidewell";
    fs::path out = root / "called";
    fs::remove(out);
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << out.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    auto entry = autostart_entry(program.string());
    ASSERT_TRUE(entry.ok()) << folder;
    g_autoptr(GKeyFile) kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(kf, entry->data(), entry->size(), G_KEY_FILE_NONE, nullptr));
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_keyfile(kf);
    ASSERT_NE(info, nullptr) << "the session would skip: " << *entry;

    GPid pid = 0;
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
        nullptr, [](GDesktopAppInfo*, GPid p, gpointer data) { *static_cast<GPid*>(data) = p; }, &pid, &error))
        << error->message;
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    g_spawn_close_pid(pid);
    EXPECT_EQ(*read_file(out), program.string() + "\n--tray\n") << *entry;
  }
  fs::remove_all(root);
}

TEST(AutostartEntry, RefusesPathsThatWouldAddLinesOrCannotBeRun) {
  for (std::string path : {std::string("/home/x\nExec=evil/tidewell"), std::string("/home/x\r/t"),
                           std::string("/home/\t/t"), std::string("/home/\x7f/t"), std::string("/home/\xff/t"),
                           std::string("/home/100%/a=b/tidewell")}) {
    auto entry = autostart_entry(path);
    ASSERT_FALSE(entry.ok()) << path;
    EXPECT_EQ(entry.error().key(), "error.launch.failed");
  }
}

class AutostartAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(::testing::TempDir()) / ("login-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(home_, fs::perms::owner_all, ec);
    fs::remove_all(home_, ec);
  }
  std::shared_ptr<LoginAgent> agent() {
    LoginAgentEnv env;
    env.home = [this]() -> std::optional<fs::path> {
      if (no_home_) return std::nullopt;
      return home_;
    };
    env.executable = [this]() -> Result<std::string, std::string> { return program_; };
    return make_autostart_login_agent(env);
  }
  fs::path entry() const { return autostart_entry_path(home_); }
  ino_t inode() const {
    struct stat st{};
    ::stat(entry().c_str(), &st);
    return st.st_ino;
  }

  fs::path home_;
  std::string program_ = "/opt/Tidewell/tidewell";
  bool no_home_ = false;
};

TEST_F(AutostartAgentTest, WritesOnceRewritesWhenMovedAndRemoves) {
  EXPECT_EQ(entry(), home_ / ".config/autostart/com.tidewell.desktop.login.desktop");
  ASSERT_TRUE(agent()->set_enabled(true).ok());
  EXPECT_EQ(*read_file(entry()), *autostart_entry(program_));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);

  // The same content: nothing is written (the file is the same one).
  ino_t first = inode();
  ASSERT_TRUE(agent()->set_enabled(true).ok());
  EXPECT_EQ(inode(), first);

  // The app moved: the entry follows it, replaced whole.
  program_ = "/home/u/Apps/Tidewell/tidewell";
  ASSERT_TRUE(agent()->set_enabled(true).ok());
  EXPECT_EQ(*read_file(entry()), *autostart_entry(program_));

  ASSERT_TRUE(agent()->set_enabled(false).ok());
  EXPECT_FALSE(fs::exists(entry()));
  // Already gone (removed by hand): still fine.
  EXPECT_TRUE(agent()->set_enabled(false).ok());
}

// The entry is ours: whatever else sits at its name is neither followed nor
// read (a link to a file that already reads right would otherwise keep the
// link), and enabling puts a file of our own in its place.
TEST_F(AutostartAgentTest, WhatIsNotARegularFileAtTheEntryIsReplacedNotFollowed) {
  for (testing::Odd kind :
       {testing::Odd::link_to_file, testing::Odd::dangling_link, testing::Odd::fifo, testing::Odd::huge}) {
    SCOPED_TRACE(testing::odd_name(kind));
    auto planted = testing::plant_odd(entry(), kind, *autostart_entry(program_));
    ASSERT_TRUE(agent()->set_enabled(true).ok());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry())));
    EXPECT_EQ(*read_state_file(entry()), *autostart_entry(program_));
    EXPECT_TRUE(testing::victim_untouched(planted));
  }
}

// Interrupted writes leave temporaries in a folder other programs share;
// the next start takes ours away and nothing else.
TEST_F(AutostartAgentTest, LeftoverTemporariesOfTheEntryGo) {
  fs::path folder = entry().parent_path();
  fs::create_directories(folder);
  for (const char* name : {"com.tidewell.desktop.login.abcdefghijkl.tmp", "com.tidewell.desktop.login.tmp",
                           "other.abcdefghijkl.tmp", "other.desktop"}) {
    std::ofstream(folder / name) << "x";
  }
  remove_leftover_entry_temps(home_);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"other.abcdefghijkl.tmp", "other.desktop"}));
  remove_leftover_entry_temps(home_ / "no home");  // no folder: nothing to do
}

TEST_F(AutostartAgentTest, FailuresAreLaunchFailedWithADetail) {
  no_home_ = true;
  EXPECT_EQ(agent()->set_enabled(true).error(), launch_failed("no home folder"));
  EXPECT_EQ(agent()->set_enabled(false).error(), launch_failed("no home folder"));

  // The autostart folder cannot be made: ~/.config is a file.
  no_home_ = false;
  std::ofstream(home_ / ".config") << "not a folder";
  auto r = agent()->set_enabled(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key(), "error.launch.failed");
  EXPECT_FALSE(r.error().param("detail")->empty());

  // A path that would add lines leaves the file system alone.
  fs::remove(home_ / ".config");
  program_ = "/tmp/x\nHidden=true";
  EXPECT_EQ(agent()->set_enabled(true).error().key(), "error.launch.failed");
  EXPECT_FALSE(fs::exists(entry().parent_path()));
}

}  // namespace
}  // namespace tw
