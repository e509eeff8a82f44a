// Which of the files beside the program may be loaded or run: the program's
// own folder before the one above it, and nothing that someone other than
// root and this user could have planted or changed. Ownership cases need
// root (to give a file away); the permission cases run as anyone.
#include "core/program_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kSomeoneElse = 65534;  // nobody / nogroup

bool root() { return ::geteuid() == 0; }

// A throw-away folder, private to this user, in the sticky temporary folder.
struct Tree {
  fs::path root;
  Tree() {
    std::string templ = (fs::temp_directory_path() / "tw-files-XXXXXX").string();
    root = ::mkdtemp(templ.data());
  }
  ~Tree() { fs::remove_all(root); }
  fs::path dir(const std::string& rel, mode_t mode = 0755) const {
    fs::create_directories(root / rel);
    ::chmod((root / rel).c_str(), mode);
    return root / rel;
  }
  fs::path file(const std::string& rel, mode_t mode = 0755) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "#!/bin/sh\n";
    ::chmod((root / rel).c_str(), mode);
    return root / rel;
  }
};

TEST(ProgramFiles, OnlyFilesNoOneElseCouldChangeAreUsed) {
  Tree t;
  struct Case {
    const char* what;
    fs::path file;
    std::string refused;  // the entry named in the reason; empty when the file is safe
  };
  std::vector<Case> cases = {
      {"private folders", t.file("mine/tool"), ""},
      {"a file anyone may write", t.file("loose/tool", 0777), "/loose/tool can be written by anyone"},
      {"a folder anyone may write", (t.dir("open", 0777), t.file("open/deep/tool")), "/open can be written by anyone"},
      {"below a sticky shared folder", (t.dir("shared", 01777), t.file("shared/build/tool")), ""},
      {"directly in a sticky shared folder", t.file("shared/tool"), ""},
  };
  fs::create_directories(t.root / "links");
  fs::create_symlink(t.root / "open/deep/tool", t.root / "links/to-open");
  cases.push_back({"a link to a file in an open folder", t.root / "links/to-open", "/open can be written by anyone"});
  fs::create_symlink(t.root / "mine/tool", t.root / "open/to-mine");
  cases.push_back({"a link in an open folder", t.root / "open/to-mine", "/open can be written by anyone"});
  if (root()) {
    fs::path theirs = t.file("theirs/tool");
    ASSERT_EQ(::chown(theirs.c_str(), kSomeoneElse, kSomeoneElse), 0);
    cases.push_back({"a file of another user", theirs, "/theirs/tool belongs to user 65534"});
    fs::path their_dir = t.dir("their-dir");
    fs::path inside = t.file("their-dir/tool");
    ASSERT_EQ(::chown(their_dir.c_str(), kSomeoneElse, kSomeoneElse), 0);
    cases.push_back({"a folder of another user", inside, "/their-dir belongs to user 65534"});
    fs::path shared_group = t.file("group/tool", 0775);
    ASSERT_EQ(::chown(shared_group.c_str(), 0, kSomeoneElse), 0);
    cases.push_back({"a file its group may write", shared_group, "/group/tool can be written by its group"});
  }
  for (const Case& c : cases) {
    std::optional<std::string> why = unsafe_program_file(c.file);
    if (c.refused.empty()) {
      EXPECT_EQ(why, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(why, t.root.string() + c.refused) << c.what;
    }
  }
}

// A build folder made right in a shared folder (/tmp/build/tidewell): the
// shared folder's libexec/tidewell is the installed layout's place, and
// anyone can make it.
TEST(ProgramFiles, TheProgramsOwnFolderComesFirstAndPlantedFilesAreRefused) {
  Tree t;
  t.dir("shared", 01777);
  const fs::path program = t.file("shared/build/tidewell");
  const fs::path built = t.file("shared/build/libexec/tidewell/helper");
  fs::path planted = t.file("shared/libexec/tidewell/helper");
  const auto find = [&] { return find_program_file(program, "libexec", "helper", ProgramFileUse::run); };
  EXPECT_EQ(find(), built) << "the program's own folder first, though the one above holds the name too";

  // Only the planted one is left: it is refused, and the log says which.
  fs::remove(built);
  if (root()) {
    ASSERT_EQ(::chown(planted.c_str(), kSomeoneElse, kSomeoneElse), 0);
  } else {
    ::chmod(planted.parent_path().c_str(), 0777);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[program files] refused " + planted.string() + ": " + *unsafe_program_file(planted) + "\n");

  // Planted in the program's own folder, which someone left open: passed
  // over for a safe copy above it.
  fs::remove_all(t.root / "shared/libexec");
  planted = t.file("shared/build/libexec/tidewell/helper");
  ::chmod(planted.parent_path().c_str(), 0777);
  const fs::path installed = t.file("shared/libexec/tidewell/helper");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find(), installed);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[program files] refused " + planted.string() + ": " + planted.parent_path().string() +
                " can be written by anyone\n");
}

}  // namespace
}  // namespace tw
