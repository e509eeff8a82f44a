/*
 * Tests process records in two ways: against a made-up proc tree, where each value is known, and
 * against a real child process under /proc. The fixture tests cover parsing and the cases that
 * give no record. The live tests start a sleeping child, then check that its start time is stable
 * and that a pinned process can be signalled. The last test checks which names and pids count as
 * protected.
 */
#include "platform/net/process_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/net/net_system.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A directory that lives as long as the object. The pid and a counter keep names apart between
// test processes and within one, and clearing the path first removes what an earlier run with the
// same pid may have left.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("tw-proc-rec-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  void file(const fs::path& rel, const std::string& text) {
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel) << text;
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int n_ = 0;
  fs::path path_;
};

// Places start_ticks as field 22: the state is field 3, and eighteen numbers fill fields 4 to 21.
std::string stat_line(uint32_t pid, const std::string& comm, uint64_t start_ticks) {
  return std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " +
         std::to_string(start_ticks) + " 1000 200 18446744073709551615\n";
}

TEST(ProcessRecordsTest, ReadsNameStartAndOwner) {
  TempDir proc;
  proc.file("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n");
  // The name holds a space and parentheses, so a parser that stopped at the first ")" would give
  // "a (b".
  proc.file("1234/stat", stat_line(1234, "a (b) c", 500));
  proc.file("1234/status", "Name:\ta (b) c\nUid:\t1000\t1000\t1000\t1000\n");
  proc.file("77/stat", stat_line(77, "cupsd", 0));
  proc.file("77/status", "Name:\tcupsd\nUid:\t0\t0\t0\t0\n");
  proc.file("88/stat", stat_line(88, "colord", 0));
  // There is no Name line here, and a record still comes out because the name is taken from stat.
  proc.file("88/status", "Uid:\t116\t116\t116\t116\n");
  proc.file("99/stat", "99 (cut short) S 1 2\n");
  // The owner is readable, so the missing record for 99 can only come from its short stat.
  proc.file("99/status", "Uid:\t1000\n");
  proc.file("98/stat", stat_line(98, "no status", 1));
  ProcessRecords records({proc.path(), 1000, 1000});
  long hz = ::sysconf(_SC_CLK_TCK);

  auto user = records.info(1234);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->name, "a (b) c");
  EXPECT_EQ(user->pid, 1234u);
  // At 100 ticks per second, 500 ticks are 5 seconds, giving 1700000005000000.
  EXPECT_EQ(user->started, 1700000000000000ull + 500ull * 1000000 / static_cast<uint64_t>(hz));
  EXPECT_TRUE(user->mine);
  EXPECT_FALSE(user->system);
  EXPECT_EQ(user->path, std::nullopt);  // no exe link in the fixture

  auto root = records.info(77);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->mine);
  EXPECT_TRUE(root->system);
  auto account = records.info(88);
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->system);

  EXPECT_FALSE(records.info(99));    // stat cut short
  EXPECT_FALSE(records.info(98));    // no status
  EXPECT_FALSE(records.info(4321));  // no such process
  EXPECT_FALSE(records.info(0));
}

TEST(ProcessRecordsTest, UidMinFromLoginDefs) {
  TempDir dir;
  // Only the third line counts: the first is a comment, the second a longer name, and the third
  // has blanks before the name and mixed blanks after it.
  dir.file("a", "# UID_MIN 5\nUID_MINX 7\n  UID_MIN\t\t 500\nUID_MAX 60000\n");
  dir.file("b", "UID_MAX 60000\n");
  EXPECT_EQ(login_uid_min(dir.path() / "a"), 500u);
  EXPECT_EQ(login_uid_min(dir.path() / "b"), 1000u);
  EXPECT_EQ(login_uid_min(dir.path() / "missing"), 1000u);
}

class SleepChild {
 public:
  // Returns once the child runs sleep: the close-on-exec pipe reads its end
  // at the exec.
  SleepChild() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(p[0]);
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    char c;
    // The read ends when no write end is left open. The parent has closed its own, and the child's
    // goes at the exec, or at _exit if the exec fails.
    while (::read(p[0], &c, 1) > 0) {
    }
    ::close(p[0]);
  }
  ~SleepChild() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // Waits for the end and tells which signal ended it (0: none).
  int wait_signal() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Tells the destructor that the pid is no longer this object's to kill or wait for.
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST(ProcessRecordsTest, ALivingProcessKeepsOneStartTime) {
  SleepChild child;
  ASSERT_GT(child.pid(), 0u);
  auto net = make_linux_net({"/proc", static_cast<uint32_t>(::getuid()), 1000});
  auto a = net->process_info(child.pid());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "sleep");
  EXPECT_GT(a->started, 0u);
  EXPECT_TRUE(a->mine);
  // A second, separate object reads the boot time anew, so equal start times do not rest on a
  // shared cache.
  auto b = make_linux_net({"/proc", static_cast<uint32_t>(::getuid()), 1000})->process_info(child.pid());
  ASSERT_TRUE(b);
  EXPECT_EQ(a->started, b->started);
}

TEST(ProcessRecordsTest, APinnedProcessIsSignalledAlone) {
  SleepChild child;
  auto net = make_linux_net({"/proc", static_cast<uint32_t>(::getuid()), 1000});
  auto pinned = net->pin(child.pid());
  ASSERT_TRUE(pinned->info());
  EXPECT_EQ(pinned->send(SIGTERM), std::nullopt);
  // This wait also reaps the child, which the two checks after it depend on.
  EXPECT_EQ(child.wait_signal(), SIGTERM);
  // Ended and reaped: the pin no longer gives a record, and a signal fails.
  EXPECT_EQ(pinned->info(), std::nullopt);
  EXPECT_NE(pinned->send(SIGKILL), std::nullopt);
}

TEST(ProcessRecordsTest, PinningNothing) {
  auto net = make_linux_net({"/proc", 0, 1000});
  EXPECT_EQ(net->pin(0)->info(), std::nullopt);
  // This number does not fit a positive 32-bit pid_t, so no process can have it.
  EXPECT_EQ(net->pin(4000000000u)->info(), std::nullopt);
}

TEST(ProcessRecordsTest, ProtectedProcesses) {
  // Names match whatever their case, but only as a whole: "Finder2" below is not protected. A low
  // pid, or one equal to the third argument, is protected under any name.
  EXPECT_TRUE(is_protected_process("fINDER", 900, 1));
  EXPECT_TRUE(is_protected_process("Xwayland", 900, 1));
  EXPECT_TRUE(is_protected_process("anything", 4, 1));
  EXPECT_TRUE(is_protected_process("anything", 900, 900));
  EXPECT_FALSE(is_protected_process("anything", 5, 900));
  EXPECT_FALSE(is_protected_process("Finder2", 900, 1));
}

}  // namespace
}  // namespace tw
