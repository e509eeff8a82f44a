// The crash recorder with the web engine's JavaScript VM loaded. The VM
// installs its own SIGSEGV and SIGBUS handlers after ours and passes the
// signals it does not want on to ours; the process must still end by the
// signal, once its record is written, and never spin.
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "core/crash/crash_recorder.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

enum class Fault { raised, bad_write };

[[noreturn]] void crash_in_child(const fs::path& data, Fault fault) {
  install_crash_recorder({"0.4.0", "official", "linux-12", data});
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, "let s = 0; for (let i = 0; i < 100000; i++) s += i; s", -1);
  bool ran = value && jsc_value_to_int32(value) == 704982704;
  struct sigaction now {};
  ::sigaction(SIGSEGV, nullptr, &now);
  // The VM must have put its handler in front of ours, or this test would
  // not test what it says.
  bool engine_in_front = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
  if (!ran || !engine_in_front) ::_exit(3);
  if (fault == Fault::raised) {
    std::raise(SIGSEGV);
  } else {
    // A real fault: a write to a page that may not be written.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) ::_exit(5);
    *static_cast<volatile int*>(page) = 1;
  }
  ::_exit(4);
}

// The child's wait status, or nothing when it still runs after a minute.
std::optional<int> wait_bounded(pid_t pid) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return std::nullopt;
  pollfd p{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 60000);
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  if (ready <= 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(CrashRecorderWithTheWebEngine, FatalSignalEndsTheProcessAfterOneRecord) {
  for (Fault fault : {Fault::raised, Fault::bad_write}) {
    SCOPED_TRACE(fault == Fault::raised ? "raised" : "a write to a page that may not be written");
    char tmpl[] = "/tmp/tw-crash-engine-XXXXXX";
    fs::path data = fs::path(::mkdtemp(tmpl)) / "Tidewell";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) crash_in_child(data, fault);
    auto status = wait_bounded(pid);
    ASSERT_TRUE(status.has_value()) << "the process spun on after its crash record";
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << "the JavaScript VM did not start";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
    auto records = read_crash_records(data);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at, "signal SIGSEGV");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data)) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left";
    fs::remove_all(data.parent_path());
  }
}

}  // namespace
}  // namespace tw
