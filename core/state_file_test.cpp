/*
 * Runs the read, write, lock and cleanup functions against a real folder under /tmp. Most tests
 * plant something awkward under a name the code will use, call the function, then check both its
 * result and what is left on disk. The second half matters as much as the first, since a stray
 * temporary file or a changed link target would not show in the returned value.
 */
#include "core/state_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/atomic_file.h"
#include "core/testing/odd_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::Odd;

// Gives each test a fresh folder and removes it with all its contents afterwards. names() lists
// the top level only, as a set, so comparisons do not depend on the order in which the folder is
// read.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw-state-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

TEST_F(StateFileTest, WritesWholeAndReadsBack) {
  fs::path file = dir_ / "nested" / "config.toml";
  ASSERT_TRUE(write_state_file(file, "a = 1\n", "toml.tmp").ok());
  // The first write had to create "nested"; this one has to replace a file that exists.
  ASSERT_TRUE(write_state_file(file, "a = 2\n", "toml.tmp").ok());
  auto text = read_state_file(file);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "a = 2\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::owner_write);
  // A single entry means both temporary files were renamed away and none stayed beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "nested"), fs::directory_iterator{}), 1);
  auto missing = read_state_file(dir_ / "none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(missing.error().not_regular);
}

// The temporary file's name cannot be guessed, so nothing planted at the
// documented name is written through; the state file itself, whatever took
// its place, is replaced by a regular file.
TEST_F(StateFileTest, NothingPlantedAtTheFileOrItsTemporaryNameIsWrittenThrough) {
  for (Odd kind : testing::all_odd_kinds()) {
    SCOPED_TRACE(testing::odd_name(kind));
    fs::path file = dir_ / "config.toml";
    // Clears the file the previous round left, so the first write of each round meets an odd entry
    // only at the temporary name.
    fs::remove_all(file);
    auto at_temp = testing::plant_odd(temp_path_for(file, "toml.tmp"), kind, "temp victim");
    ASSERT_TRUE(write_state_file(file, "x = 1\n", "toml.tmp").ok());
    // This holds trivially for kinds without a victim; for a dangling link the next check does the
    // work.
    EXPECT_TRUE(testing::victim_untouched(at_temp));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));  // a dangling link's target was not created
    EXPECT_EQ(*read_state_file(file), "x = 1\n");

    if (kind == Odd::folder) continue;  // a folder in the file's place: see the next test
    auto at_file = testing::plant_odd(file, kind, "file victim");
    ASSERT_TRUE(write_state_file(file, "x = 2\n", "toml.tmp").ok());
    EXPECT_TRUE(testing::victim_untouched(at_file));
    // symlink_status does not follow links, so a link that survived the write would fail here even
    // if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(*read_state_file(file), "x = 2\n");
  }
}

TEST_F(StateFileTest, AFileWrittenInPiecesReplacesTheOldOneOnlyWhenWhole) {
  fs::path file = dir_ / "names.idx";
  ASSERT_TRUE(write_state_file(file, "old", "tmp").ok());
  auto failed = write_state_file_with(
      file,
      [](int fd) {
        (void)::write(fd, "half", 4);
        // Stands in for a full disk: the callback's contract is to return false with errno set,
        // after part of the body has already been written.
        errno = ENOSPC;
        return false;
      },
      "tmp");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().step, WriteFailure::Step::write_temp);
  EXPECT_EQ(*read_state_file(file), "old");
  EXPECT_EQ(names(), std::set<std::string>{"names.idx"});
  ASSERT_TRUE(write_state_file_with(
                  file,
                  [](int fd) {
                    // The second call overwrites bytes 0 to 3, "xxxx", with "the " and leaves "
                    // new" behind it, hence the two spaces in the expected text.
                    return ::write(fd, "xxxx new", 8) == 8 && ::pwrite(fd, "the ", 4, 0) == 4;
                  },
                  "tmp", 0600)
                  .ok());
  EXPECT_EQ(*read_state_file(file), "the  new");
  // The old file was written with the default 0644, so this shows that the permissions come from
  // the new file and are not carried over.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StateFileTest, AFailedWriteLeavesNoTemporaryFile) {
  fs::path file = dir_ / "crashes.jsonl";
  fs::create_directories(file / "inside");  // the rename cannot replace a folder that has entries
  auto written = write_state_file(file, "{}\n", "jsonl.tmp");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().step, WriteFailure::Step::rename);
  // The one name left is the folder itself: the temporary file was fully written before the rename
  // failed, and was then removed.
  EXPECT_EQ(names(), std::set<std::string>{"crashes.jsonl"});
}

// Each read returns at once: a FIFO would block a plain open() for good, and
// a file larger than memory would end the program that reserved its size.
TEST_F(StateFileTest, ReadsRefuseWhatIsNotARegularFile) {
  for (Odd kind : testing::all_odd_kinds()) {
    SCOPED_TRACE(testing::odd_name(kind));
    fs::path file = dir_ / "ping.json";
    // The text is valid content on purpose: a read that went through the link would succeed and so
    // fail the test.
    testing::plant_odd(file, kind, R"({"id":"through a link"})");
    auto text = read_state_file(file);
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(text.error().broken()) << text.error().detail;
    EXPECT_EQ(text.error().too_large, kind == Odd::huge);
    // Only these two kinds are tried with read_file, because it follows links: it would read a
    // linked file normally and report a dangling link as missing, not broken.
    if (kind == Odd::fifo || kind == Odd::huge) {
      auto general = read_file(file);
      ASSERT_FALSE(general.ok()) << "the general reader must not block or allocate either";
      EXPECT_TRUE(general.error().broken());
    }
  }
}

// The limit is the reader's: up to it the file is read, one byte more is a
// broken file; the bytes read count as well as the size the file claims,
// since the files of /proc all claim to be empty.
TEST_F(StateFileTest, AFileOverItsReadersLimitIsBroken) {
  fs::path file = dir_ / "update.json";
  ASSERT_TRUE(write_state_file(file, std::string(100, 'x')).ok());
  // The limit is inclusive: 100 bytes pass a limit of 100, while a limit of 99 is already refused
  // on the size fstat reports.
  EXPECT_EQ(read_state_file(file, 100)->size(), 100u);
  auto over = read_state_file(file, 99);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().too_large);
  EXPECT_EQ(over.error().code, EFBIG);
  EXPECT_FALSE(read_file(file, 99).ok());

  // This file reports size 0, so it passes the size check under either limit; with 16 it is the
  // count of bytes read that refuses it.
  ASSERT_TRUE(read_file("/proc/self/status", 1 << 20).ok());
  auto proc = read_file("/proc/self/status", 16);
  ASSERT_FALSE(proc.ok());
  EXPECT_TRUE(proc.error().too_large);
}

TEST_F(StateFileTest, LockFileTakesThePlaceOfAFifoOrALink) {
  // The other two kinds do not belong here: a folder is refused, as checked at the end, and a huge
  // file is still a regular file, which open_lock_file accepts as it is.
  for (Odd kind : {Odd::fifo, Odd::link_to_file, Odd::dangling_link}) {
    SCOPED_TRACE(testing::odd_name(kind));
    fs::path lock = dir_ / "tidewell.lock";
    auto planted = testing::plant_odd(lock, kind);
    auto fd = open_lock_file(lock);
    ASSERT_TRUE(fd.ok()) << fd.error().detail;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(::flock(*fd, LOCK_EX | LOCK_NB), 0);
    // flock ties a lock to the open file description, so a second open conflicts even within one
    // process. Had this call put another new file in place, its lock would succeed.
    auto second = open_lock_file(lock);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(::flock(*second, LOCK_EX | LOCK_NB), 0) << "the replaced file is the one both open";
    ::close(*second);
    ::close(*fd);
    EXPECT_TRUE(testing::victim_untouched(planted));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  }
  fs::create_directories(dir_ / "folder.lock");
  EXPECT_FALSE(open_lock_file(dir_ / "folder.lock").ok());
}

TEST_F(StateFileTest, LeftoverTemporaryFilesGoAtTheNextStart) {
  for (const char* name : {"config.toml.tmp", "ping.abcdefghijkl.tmp", "config.toml", "keep.tmpx"}) {
    std::ofstream(dir_ / name) << "x";
  }
  ::mkfifo((dir_ / "disk_folders.tmp").c_str(), 0600);
  fs::create_symlink("/etc/hostname", dir_ / "scan-timings.tmp");
  fs::create_directories(dir_ / "folder.tmp");
  // The four are the two regular files ending in ".tmp", the FIFO and the link. "keep.tmpx" does
  // not end in ".tmp", and unlinkat refuses the folder.
  EXPECT_EQ(remove_leftover_temps(dir_), 4u);
  EXPECT_EQ(names(), (std::set<std::string>{"config.toml", "keep.tmpx", "folder.tmp"}));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
  EXPECT_EQ(remove_leftover_temps(dir_ / "missing"), 0u);
}

// A folder other programs share keeps everything but our own temporaries.
TEST_F(StateFileTest, LeftoverTemporariesOfOneFileGoAndNothingElse) {
  fs::path entry = dir_ / "com.tidewell.desktop.login.desktop";
  // Only the first two names may go. The others fail one rule each: no ".tmp" ending, a random
  // part of 11 characters, capitals outside the alphabet, or a different stem. With "loginx" the
  // stem does match as a prefix, but an "x" follows where the dot must be.
  for (const char* name : {"com.tidewell.desktop.login.k3x7qadbm2zr.tmp", "com.tidewell.desktop.login.tmp",
                           "com.tidewell.desktop.login.desktop", "com.tidewell.desktop.login.k3x7qadbm2z.tmp",
                           "com.tidewell.desktop.login.K3X7QADBM2ZR.tmp", "other.k3x7qadbm2zr.tmp",
                           "com.tidewell.desktop.loginx.k3x7qadbm2zr.tmp", "editor.tmp"}) {
    std::ofstream(dir_ / name) << "x";
  }
  // Its name passes every check, so it stays only because unlinkat does not remove folders, and it
  // is not counted.
  fs::create_directories(dir_ / "com.tidewell.desktop.login.abcdefghijkl.tmp");
  EXPECT_EQ(remove_leftover_temps_of(entry), 2u);
  EXPECT_EQ(names(), (std::set<std::string>{"com.tidewell.desktop.login.desktop", "com.tidewell.desktop.login.k3x7qadbm2z.tmp",
                                            "com.tidewell.desktop.login.K3X7QADBM2ZR.tmp", "other.k3x7qadbm2zr.tmp",
                                            "com.tidewell.desktop.loginx.k3x7qadbm2zr.tmp", "editor.tmp",
                                            "com.tidewell.desktop.login.abcdefghijkl.tmp"}));

  // A parent folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(remove_leftover_temps_of(dir_ / "missing" / "entry.desktop"), 0u);
}

}  // namespace
}  // namespace tw
