/*
 * Runs real system tools through the process runner and checks what comes back: a result with
 * output and exit status, or an error whose kind tells how the run failed. A non-zero exit or a
 * death by signal still counts as a result, so tests check ok() before they read either side.
 * Scripts go through sh(), while tests that need exact arguments name the program directly. Two
 * tests start a background sleep and pass its pid out through a file, to see that a whole process
 * group ends.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/testing/process_end.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Kind = ProcessError::Kind;

ProcessSpec sh(std::string script) { return {.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

// A file that cannot be opened reads as an empty string; the timeout test takes that to mean no
// pid was written.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

TEST(Process, ArgumentsPassVerbatimWithoutAShell) {
  // printf repeats its format for each argument left over, so every argument comes out followed by
  // a bar. The empty last one shows as the second of the two closing bars.
  auto r = run_process({.program = "/usr/bin/printf",
                        .args = {"%s|", "a b", "$HOME", ";", "`id`", ""}});
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->out, "a b|$HOME|;|`id`||");
  EXPECT_TRUE(r->exit.success());
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
  // Far more than a pipe holds: cat blocks on its output unless the parent reads while it is still
  // feeding input.
  std::string input(3 * 1024 * 1024 + 17, 'x');
  // Marks make lost or swapped blocks visible, which a plain run of x would hide. Offset 4099 gets
  // 4099 % 26 = 17, an 'r'.
  for (size_t i = 0; i < input.size(); i += 4099) input[i] = static_cast<char>('a' + i % 26);
  auto r = run_process({.program = "/bin/cat", .input = input});
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->out, input);
}

TEST(Process, StreamsSeparateOrMerged) {
  auto spec = sh("echo out; echo err >&2; echo out2");
  auto apart = run_process(spec);
  ASSERT_TRUE(apart.ok());
  EXPECT_EQ(apart->out, "out\nout2\n");
  EXPECT_EQ(apart->err, "err\n");

  spec.merge_stderr = true;
  auto merged = run_process(spec);
  ASSERT_TRUE(merged.ok());
  // This order holds because both streams share one pipe; two pipes joined afterwards would lose
  // it.
  EXPECT_EQ(merged->out, "out\nerr\nout2\n");
  EXPECT_EQ(merged->err, "");
}

TEST(Process, ReportsExitCodeAndSignal) {
  auto code = run_process(sh("exit 3"));
  ASSERT_TRUE(code.ok());
  EXPECT_FALSE(code->exit.signalled);
  EXPECT_EQ(code->exit.code, 3);
  EXPECT_FALSE(code->exit.success());

  // $$ is the shell's own pid, so the shell itself dies by the signal. The code field then holds
  // the signal number, so signalled must be read first.
  auto sig = run_process(sh("kill -TERM $$"));
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(sig->exit.signalled);
  EXPECT_EQ(sig->exit.code, SIGTERM);
}

TEST(Process, SpawnFailuresAreValues) {
  auto missing = run_process({.program = "/nonexistent/tool"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Kind::spawn);
  EXPECT_EQ(missing.error().detail, "No such file or directory");

  // A bare name fails even though a search along PATH would normally find sh.
  auto relative = run_process({.program = "sh", .args = {"-c", "true"}});
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().kind, Kind::spawn);
}

// The cap is inclusive: five bytes pass under a cap of 5 and a sixth fails the run. A cap of 0
// allows no output at all; it does not mean unlimited.
TEST(Process, OutputCapAllowsExactlyTheCap) {
  struct Case {
    const char* script;
    uint64_t cap;
    bool ok;
  } cases[] = {
      {"printf 12345", 5, true},
      {"printf 123456", 5, false},
      {"printf ''", 0, true},
      {"printf 1", 0, false},
      {"exec /usr/bin/yes", 100000, false},  // endless output ends at the cap
  };
  for (const auto& c : cases) {
    auto spec = sh(c.script);
    spec.output_cap = c.cap;
    auto r = run_process(spec);
    EXPECT_EQ(r.ok(), c.ok) << c.script;
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, Kind::too_large) << c.script;
    }
  }
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  auto dir = std::filesystem::temp_directory_path() / ("tw-proc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto pidfile = dir / "pid";
  // On a loaded machine the shell may not even have written its child's pid
  // when the time runs out: then the run is repeated with more time.
  std::string written;
  for (auto timeout : {300ms, 1000ms, 3000ms, 10000ms}) {
    // Otherwise a pid left by the previous try could pass for this one's.
    std::filesystem::remove(pidfile);
    // $! is the pid of the sleep, a grandchild of this test. The wait keeps the shell alive, so
    // the time runs out with both still running.
    auto spec = sh("/bin/sleep 30 & echo $! > '" + pidfile.string() + "'; wait");
    spec.timeout = timeout;
    spec.own_process_group = true;
    auto r = run_process(spec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::timed_out);
    written = read_text(pidfile);
    // echo ends with a newline, so text without one may be a pid cut short.
    if (!written.empty() && written.back() == '\n') break;
  }
  ASSERT_FALSE(written.empty()) << "the shell never wrote its child's pid";
  pid_t grandchild = std::stoi(written);
  EXPECT_TRUE(tw::testing::ends_within(grandchild));
  std::filesystem::remove_all(dir);
}

TEST(Process, TimeoutAlsoHoldsAfterTheChildClosedItsPipes) {
  // An exec with only redirections closes the shell's own output, and the sleep inherits that. The
  // parent sees both pipes end early, so the limit must also cover the wait for the exit.
  auto spec = sh("exec >&- 2>&-; /bin/sleep 30");
  spec.timeout = 200ms;
  auto r = run_process(spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::timed_out);
}

TEST(Process, FailedInputWriteIsAnErrorNotASigpipe) {
  // This test binary does not ignore SIGPIPE: a stray one would end it.
  auto r = run_process({.program = "/bin/true", .input = std::string(8 * 1024 * 1024, 'x')});
  ASSERT_FALSE(r.ok());
  // true exits without reading, and 8 MiB cannot fit in the pipe, so the write fails. The child's
  // own success does not hide that.
  EXPECT_EQ(r.error().kind, Kind::write_input);
  EXPECT_EQ(r.error().detail, "Broken pipe");
}

TEST(Process, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
  // An ignored signal stays ignored across exec, so the child would show it unless the spawn
  // resets it.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaked, 3);
  auto status = run_process({.program = "/bin/grep", .args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}});
  auto fds = run_process({.program = "/bin/ls", .args = {"/proc/self/fd"}});
  ::close(leaked);
  // Restored before the assertions, because a failed ASSERT leaves the test at once.
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(status.ok());
  // The C library's own real-time signals (32, 33) are beyond a spawn's reach;
  // every ordinary signal must be back at its default and unblocked.
  auto mask_of = [&](std::string_view name) {
    auto at = status->out.find(name);
    // Skips the colon and the tab after the name, then reads 16 hex digits. A missing line gives
    // all ones, which fails the checks below.
    return at == std::string::npos ? ~0ull : std::stoull(status->out.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  // Signal n is bit n-1, so the mask keeps signals 1 to 31; an ignored SIGPIPE (13) would show as
  // 0x1000.
  EXPECT_EQ(mask_of("SigBlk") & 0x7fffffffull, 0u);
  EXPECT_EQ(mask_of("SigIgn") & 0x7fffffffull, 0u);
  ASSERT_TRUE(fds.ok());
  EXPECT_EQ(fds->out, "0\n1\n2\n3\n");  // 3 is ls's own listing of the folder
}

TEST(Process, StreamingHandsChunksOverAndStopsOnRequest) {
  std::atomic<bool> stop{false};
  std::string seen;
  auto spec = sh("echo first; exec /bin/sleep 30");
  auto r = run_process_streaming(
      spec,
      [&](std::string_view chunk) {
        seen += chunk;
        // A chunk may carry just part of the line, so the check looks at all text gathered so far.
        if (seen == "first\n") stop = true;
      },
      stop);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::stopped);
  EXPECT_EQ(seen, "first\n");
}

TEST(Process, StreamingStopFromAnotherThreadWhileTheChildIsSilent) {
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  auto r = run_process_streaming({.program = "/bin/sleep", .args = {"30"}}, [](std::string_view) {}, stop);
  // Joined before the assertions: a failed ASSERT would destroy a joinable thread, which
  // terminates the process.
  setter.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::stopped);
}

// A stop event reaches a silent child at once, with no periodic look at a
// flag; a wait on it ends when it is set, and holds until the time is up
// when it is not.
TEST(Process, StopEventEndsASilentChildAndWakesAWait) {
  StopEvent stop;
  EXPECT_FALSE(stop.wait_for(10ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    stop.set();
  });
  auto r = run_process_reading({.program = "/bin/sleep", .args = {"30"}}, [](std::string_view) { return true; }, stop);
  setter.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::stopped);
  // The event stays set after the run, so this returns at once instead of waiting the hour.
  EXPECT_TRUE(stop.wait_for(std::chrono::hours(1)));
}

TEST(Process, StreamingRunToTheEnd) {
  std::atomic<bool> stop{false};
  std::string seen;
  auto r = run_process_streaming(sh("printf 'a\\0b\\0'; echo oops >&2; exit 1"),
                                 [&](std::string_view c) { seen += c; }, stop);
  ASSERT_TRUE(r.ok());
  // The explicit length keeps the NUL bytes; a plain literal would end at the first one.
  EXPECT_EQ(seen, std::string("a\0b\0", 4));
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exit.code, 1);
}

TEST(Process, SinkThatHasEnoughEndsTheRunAndTheGroup) {
  auto dir = std::filesystem::temp_directory_path() / ("tw-proc-early-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto pidfile = dir / "pid";
  std::atomic<bool> stop{false};
  // The pid is written before "first" is echoed, so the file is complete once the sink runs, and
  // no retry is needed.
  auto spec = sh("/bin/sleep 30 & echo $! > '" + pidfile.string() + "'; echo first; wait");
  spec.own_process_group = true;
  std::string seen;
  auto r = run_process_reading(
      spec,
      [&](std::string_view chunk) {
        seen += chunk;
        return false;
      },
      stop);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->ended_early);
  EXPECT_EQ(seen, "first\n");
  EXPECT_TRUE(tw::testing::ends_within(std::stoi(read_text(pidfile))));
  std::filesystem::remove_all(dir);
}

TEST(Process, ArgumentWithANulByteIsRefusedNotCutShort) {
  // The lengths 3 and 11 keep the embedded NUL in the strings. Passed on to exec, "a\0b" would
  // arrive as just "a".
  for (const auto& spec : {ProcessSpec{.program = "/bin/echo", .args = {std::string("a\0b", 3)}},
                           ProcessSpec{.program = std::string("/bin/echo\0x", 11)}}) {
    auto r = run_process(spec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::spawn);
    EXPECT_EQ(r.error().detail, "an argument holds a NUL byte");
  }
}

}  // namespace
}  // namespace tw
