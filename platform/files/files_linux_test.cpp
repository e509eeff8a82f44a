// The desktop's file actions against a Trash in a temporary home folder: the
// environment is set before GLib first reads it (it keeps what it reads), no
// session bus and no applications, so nothing opens on a developer's screen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/atomic_file.h"
#include "platform/files/files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Empty until TempHome::SetUp has run, so it may be read inside tests but not in static
// initialisers.
fs::path g_home;

class TempHome : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-files-home-XXXXXX";
    // mkdtemp writes the final name over the X's, which is why tmpl is a writable array and not a
    // pointer to a literal.
    g_home = ::mkdtemp(tmpl);
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (g_home / "no-apps").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (g_home / "no-config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { fs::remove_all(g_home); }
};
// Registered during static initialisation, so that SetUp runs before the first test. GoogleTest
// takes ownership of the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TempHome);

// Each test starts from an empty home, whatever ran before it in this
// process (a repeated run among them): what one test made is not there.
class EmptyHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entries are collected first, because removing them during the iteration leaves it
    // unspecified what the iterator still sees.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(g_home)) left.push_back(entry.path());
    for (const auto& path : left) fs::remove_all(path);
  }
};
using LinuxTrash = EmptyHome;
using LinuxReveal = EmptyHome;
using LinuxOpen = EmptyHome;
using LinuxBookmark = EmptyHome;

// Follows from the XDG_DATA_HOME set above; files holds the items and info, beside it, their
// .trashinfo records.
fs::path trash_files() { return g_home / ".local/share/Trash/files"; }

// The stream is a temporary that closes at the end of its statement, so the text is in the file
// when touch returns.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The item lies under /tmp, which is protected itself but not in what it holds, so the move is
// allowed.
TEST_F(LinuxTrash, MovesIntoTheHomeTrashWithItsInfo) {
  auto item = g_home / "work" / "report.txt";
  touch(item, "numbers");
  ASSERT_TRUE(move_to_trash(item.string()).ok());
  EXPECT_FALSE(fs::exists(item));
  auto text = read_file(trash_files() / "report.txt");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "numbers");
  auto info = read_file(g_home / ".local/share/Trash/info/report.txt.trashinfo");
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info->find("Path=" + item.string()), std::string::npos);
}

TEST_F(LinuxTrash, ALinkIsMovedNotWhatItPointsTo) {
  auto target = g_home / "keep" / "data.txt";
  touch(target, "keep me");
  auto link = g_home / "work" / "data-link";
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
  ASSERT_TRUE(move_to_trash(link.string()).ok());
  // Following the link would have moved data.txt out of keep.
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(trash_files() / "data-link"));
}

TEST_F(LinuxTrash, ProtectedAndMissing) {
  // Documents is refused by its name directly under the home folder. It was never created, which
  // shows that the rules come before any look at the item.
  auto refused = move_to_trash(g_home.string() + "/Documents");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().key(), "error.disk.protected");

  // No rule covers this name, so it gets as far as GIO, and the failure is that of the move
  // itself.
  auto missing = move_to_trash((g_home / "nothing-here").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().key(), "error.disk.trash_failed");
  EXPECT_EQ(*missing.error().param("path"), (g_home / "nothing-here").string());
  EXPECT_FALSE(missing.error().param("detail")->empty());
}

// As given, the path lies in the home folder and passes. Its parent then resolves to /etc, so it
// is judged again as /etc/hostname and refused, whether or not that file exists.
TEST_F(LinuxTrash, AFolderReachedThroughALinkIsJudgedWhereItIs) {
  auto link = g_home / "etc-link";
  fs::create_directory_symlink("/etc", link);
  auto refused = move_to_trash((link / "hostname").string());
  ASSERT_FALSE(refused.ok());
  // The error names the path as the caller wrote it, not the resolved one.
  EXPECT_EQ(refused.error(), Message("error.disk.protected").with("path", (link / "hostname").string()));
  fs::remove(link);
}

TEST_F(LinuxReveal, MissingIsRefusedADanglingLinkIsNot) {
  auto missing = reveal_in_finder((g_home / "gone").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), Message("error.disk.reveal_failed")
                                 .with("path", (g_home / "gone").string())
                                 .with("detail", "no such file"));
  // Here no file manager answers and no program opens folders, so the
  // dangling link gets as far as asking for one.
  auto dangling = g_home / "dangling";
  fs::create_symlink(g_home / "nowhere", dangling);
  // lstat finds the link itself, so this passes the check for a missing item that stopped the
  // first path.
  auto shown = reveal_in_finder(dangling.string());
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().key(), "error.disk.no_file_manager");
}

// Both ways fail in turn: the bus address leads nowhere, and the folder that holds the file has no
// handler. The error carries the file's path, not the folder's.
TEST_F(LinuxReveal, NoFileManagerAndNothingToOpenTheFolderIsAFailure) {
  auto file = g_home / "shown.txt";
  touch(file);
  auto r = reveal_in_finder(file.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Message("error.disk.no_file_manager").with("path", file.string()));
}

TEST_F(LinuxOpen, NoHandlerGivesTheFixedDetail) {
  auto file = g_home / "a.txt";
  touch(file);
  auto r = open_path(file.string());
  ASSERT_FALSE(r.ok());
  // The reason GLib gives is dropped, so the whole message can be compared.
  EXPECT_EQ(r.error(), Message("error.search.open_failed").with("path", file.string()).with("detail", "the file did not open"));
}

TEST_F(LinuxBookmark, StandsInWithTheFolderPath) {
  auto folder = g_home / "granted";
  fs::create_directories(folder);
  auto data = bookmark_data(folder.string());
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, folder.string());
  auto missing = bookmark_data((g_home / "nope").string());
  ASSERT_FALSE(missing.ok());
  // The detail is the system's text for ENOENT, as stat reported it.
  EXPECT_EQ(missing.error(), Message("error.access.bookmark").with("detail", "No such file or directory"));
}

}  // namespace
}  // namespace tw
