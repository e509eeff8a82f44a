#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/files/files.h"
#include "platform/files/files_fake.h"

namespace tw {
namespace {

TEST(ProtectedPath, Rules) {
  const std::optional<std::string> home = "/home/me";
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      // empty, root, relative
      {"", true}, {"/", true}, {"//", true}, {"Documents", true}, {"./x", true},
      // system roots, whole trees, by whole components
      {"/private/tmp/x", true}, {"/Library/Caches", true}, {"/usr", true}, {"/usr/local/x", true},
      {"/usrlocal", false}, {"/etc/passwd", true}, {"/proc/1", true}, {"/boot", true}, {"/snap/x/y", true},
      {"/opt/tool", true}, {"/var/lib/x", true}, {"/lib64", true},
      // top folders: themselves only
      {"/Applications", true}, {"/Applications/", true}, {"/Applications/Tool.app", false},
      {"/Users", true}, {"/Users/other", false}, {"/Volumes", true}, {"/Volumes/Disk/x", false},
      {"/home", true}, {"/home/other", false}, {"/media", true}, {"/media/me/usb", false}, {"/mnt", true},
      {"/root", true}, {"/srv", true}, {"/tmp", true}, {"/tmp/x", false},
      // home folder and its listed sub-folders, not what is inside them
      {"/home/me", true}, {"/home/me/", true}, {"/home/me/Documents", true}, {"/home/me/Library/", true},
      {"/home/me/Documents/report.txt", false}, {"/home/me/Projects", false}, {"/home/me/documents", false},
      // an application bundle's inside, in any letter case
      {"/Applications/Tool.app/Contents/Info.plist", true}, {"/Applications/Tool.APP/x", true},
      {"/home/me/x.app", false}, {"/home/me/x.app/y", true},
      // "." and ".." are resolved before comparing
      {"/home/me/../../etc", true}, {"/home/me/../..", true}, {"/home/me/x/..", true},
      {"/home/me/./Documents", true}, {"/home/me/x/../Downloads/", true}, {"/tmp/../usr/x", true},
      {"/../../etc", true}, {"/home/me/Documents/..", true}, {"/home/me/Documents/../x", false},
      // trailing slashes and backslashes
      {"/usr\\", true}, {"/home/me/Music//", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_path(c.path, home), c.want) << c.path;

  // Without a home folder its rules are skipped.
  EXPECT_FALSE(is_protected_path("/home/me/Documents", std::nullopt));
  // A home folder given with a trailing slash or dots matches the same.
  EXPECT_TRUE(is_protected_path("/home/me/Pictures", std::optional<std::string>("/home/me/")));
  EXPECT_TRUE(is_protected_path("/home/me/Pictures", std::optional<std::string>("/home/x/../me")));
}

TEST(ProtectedPath, AHomeInsideASystemTreeIsTheUsers) {
  // Image-based systems keep homes in /var/home.
  const std::optional<std::string> home = "/var/home/me";
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"/var/home/me/notes.txt", false}, {"/var/home/me/Projects/x", false}, {"/var/home/me", true},
      {"/var/home/me/Documents", true},  {"/var/home/other/x", true},      {"/var/lib/x", true},
      {"/var/home/me/../../lib/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_path(c.path, home), c.want) << c.path;
  // A home of one component does not open a whole system tree.
  EXPECT_TRUE(is_protected_path("/var/lib/x", std::optional<std::string>("/var")));
}

TEST(ProtectedPath, JudgedWhereTheFolderReallyIs) {
  char base_template[] = "/var/tmp/tw-protect-XXXXXX";
  ASSERT_NE(::mkdtemp(base_template), nullptr);
  const std::filesystem::path base = base_template;
  std::filesystem::create_directories(base / "real-home/Projects");
  std::filesystem::create_directory_symlink("/etc", base / "real-home/etc-link");
  std::filesystem::create_directory_symlink(base / "real-home", base / "home-link");
  const std::optional<std::string> home = (base / "home-link").string();
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      // through a link into a system tree; the link itself is the user's
      {(base / "home-link/etc-link/hostname").string(), true},
      {(base / "real-home/etc-link/hostname").string(), true},
      {(base / "home-link/etc-link").string(), false},
      // the home folder under its real spelling, which lies in /var here
      {(base / "real-home/Projects/a").string(), false},
      {(base / "real-home/Projects").string(), false},
      {(base / "real-home/Documents").string(), true},
      {(base / "real-home").string(), true},
      {(base / "home-link/Projects/a").string(), false},
      // outside the home folder, /var is the system's
      {(base / "elsewhere").string(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_where_it_is(c.path, home), c.want) << c.path;
  std::filesystem::remove_all(base);
}

TEST(ProtectedPath, UsesTheHomeOfTheEnvironment) {
  std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_TRUE(is_protected_path("/home/someone/Desktop"));
  EXPECT_FALSE(is_protected_path("/home/someone/Desktop/a"));
  ::setenv("HOME", old.c_str(), 1);
}

TEST(VmFileKind, Rules) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"/private/var/vm/swapfile0", "swap"},
      {"/private/var/vm/SleepImage", "hibernation"},
      {"/System/Volumes/VM/swapfile12", "swap"},
      {"/private/var/vm/swapfile", "swap"},
      {"/private/var/vm/swap", std::nullopt},
      {"/tmp/swapfile0", std::nullopt},
      {"/private/var/vm/", std::nullopt},
      {"swapfile0", std::nullopt},
      {"/private/var/vm/sub/swapfile0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vm_file_kind(c.path), c.want) << c.path;
}

TEST(ReadFull, FillsOrStopsAtTheEnd) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::thread writer([&] {
    // Three small writes: one read would not get them all.
    for (const char* part : {"ab", "cd", "e"}) {
      ASSERT_EQ(::write(p[1], part, strlen(part)), static_cast<ssize_t>(strlen(part)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(p[1]);
  });
  std::byte buf[4];
  EXPECT_EQ(read_full(p[0], buf), 4u);
  EXPECT_EQ(read_full(p[0], buf), 1u);  // the file ended first
  EXPECT_EQ(read_full(p[0], std::span<std::byte>()), 0u);
  writer.join();
  ::close(p[0]);
  EXPECT_EQ(read_full(-1, buf), std::nullopt);
}

TEST(FakeFileActions, RefusesProtectedPathsBeforeAskingAndRecordsCalls) {
  FakeFileActions fake;
  auto refused = fake.move_to_trash("/usr/bin/../lib");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), Message("error.disk.protected").with("path", "/usr/bin/../lib"));
  EXPECT_TRUE(fake.calls().empty());

  EXPECT_TRUE(fake.move_to_trash("/tmp/x/y").ok());
  fake.fail("open");
  auto open = fake.open_path("/tmp/a");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(*open.error().param("detail"), "the file did not open");
  EXPECT_EQ(fake.calls(), (std::vector<FakeFileActions::Call>{{"trash", "/tmp/x/y"}, {"open", "/tmp/a"}}));
}

TEST(FileErrors, PathIsTheTextGivenWithInvalidBytesReplaced) {
  auto m = trash_error("/tmp/\xff.txt", "No space left on device");
  EXPECT_EQ(m.key(), "error.disk.trash_failed");
  EXPECT_EQ(*m.param("path"), "/tmp/\xEF\xBF\xBD.txt");
  EXPECT_EQ(*m.param("detail"), "No space left on device");
}

}  // namespace
}  // namespace tw
