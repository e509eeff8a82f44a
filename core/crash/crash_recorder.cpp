#include "core/crash/crash_recorder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crash/internal/crash_writer_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/state_file.h"
#include "core/thread.h"

namespace tw {

namespace {

bool on_main_thread() { return ::gettid() == ::getpid(); }

// ---- The fatal path: everything it needs is formatted at install time. ----

constexpr size_t kPathRoom = 4096;
constexpr size_t kRandomLength = 12;
constexpr size_t kKeepBytes = 32 * 1024;  // of the old file's tail; records are ~150 bytes

struct FatalState {
  bool ready = false;
  char dir[kPathRoom];
  char file[kPathRoom];
  char tmp[kPathRoom];
  // ,"version":"...","channel":"...","os":"...","thread":"
  char middle[2048];
  size_t middle_len = 0;
};

FatalState g_fatal;
std::atomic<bool> g_fatal_recorded{false};
char g_old[kKeepBytes];
char g_new[kKeepBytes + 4096];
std::terminate_handler g_previous_terminate = nullptr;
alignas(16) char g_alt_stack[64 * 1024];

bool copy_into(char* out, size_t room, const std::string& s) {
  if (s.size() + 1 > room) return false;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

void prepare_fatal_state(const CrashRecorderSetup& setup) {
  // The middle of the record, from "version" to the opening quote of
  // "thread", serialized the same way as a whole record.
  OrderedJson j;
  j["version"] = setup.version;
  j["channel"] = setup.channel;
  j["os"] = setup.os;
  j["thread"] = "";
  std::string text = to_json_text(j);  // {"version":..,"thread":""}
  std::string middle = "," + text.substr(1, text.size() - 3);
  auto file = setup.data_dir / kCrashFile;
  // "crashes.jsonl.XXXXXXXXXXXX.tmp": the X's are drawn at the crash.
  auto tmp = setup.data_dir / (temp_path_for(file, "jsonl").filename().string() + "." +
                               std::string(kRandomLength, 'X') + ".tmp");
  bool ok = copy_into(g_fatal.dir, kPathRoom, setup.data_dir.string()) &&
            copy_into(g_fatal.file, kPathRoom, file.string()) &&
            copy_into(g_fatal.tmp, kPathRoom, tmp.string()) &&
            copy_into(g_fatal.middle, sizeof g_fatal.middle, middle);
  g_fatal.middle_len = middle.size();
  g_fatal.ready = ok && !setup.data_dir.empty();
}

struct Out {
  char* buf;
  size_t room;
  size_t len = 0;
  void put(const char* s, size_t n) {
    if (n > room - len) n = room - len;
    std::memcpy(buf + len, s, n);
    len += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put_u64(uint64_t v) {
    char digits[20];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) put(&digits[--n], 1);
  }
};

void make_dirs(const char* dir) {
  char path[kPathRoom];
  size_t n = std::strlen(dir);
  std::memcpy(path, dir, n + 1);
  for (size_t i = 1; i <= n; ++i) {
    if (path[i] == '/' || path[i] == '\0') {
      char saved = path[i];
      path[i] = '\0';
      ::mkdir(path, 0755);
      path[i] = saved;
    }
  }
}

// Fills the X's before the final ".tmp" of `path` with random letters.
void fill_random_part(char* path) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  size_t len = std::strlen(path);
  if (len < kRandomLength + 4) return;
  char* part = path + len - 4 - kRandomLength;
  unsigned char bytes[kRandomLength];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                   static_cast<uint64_t>(::getpid());
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(mix >> 17);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  for (size_t i = 0; i < kRandomLength; ++i) part[i] = kAlphabet[bytes[i] & 31];
}

// Reads the tail of the old file into g_old; returns its length and whether
// it starts in the middle of a line.
size_t read_old_tail(bool& partial_first) {
  partial_first = false;
  int fd = ::open(g_fatal.file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  if (st.st_size > static_cast<off_t>(kKeepBytes)) {
    ::lseek(fd, st.st_size - static_cast<off_t>(kKeepBytes), SEEK_SET);
    partial_first = true;
  }
  size_t len = 0;
  while (len < kKeepBytes) {
    ssize_t r = ::read(fd, g_old + len, kKeepBytes - len);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    len += static_cast<size_t>(r);
  }
  ::close(fd);
  return len;
}

// Notes one record for a crash that ends the process. Only calls that are
// safe in a signal handler; the first fatal crash alone is recorded (an
// abort that follows a terminate is the same crash).
void write_fatal_record(const char* at) {
  if (!g_fatal.ready || g_fatal_recorded.exchange(true)) return;
  internal::CrashWriterLock lock;

  // Keep the last (10 - 1) lines of the old file that look like records; the
  // full reader drops any that are not, at the next read.
  bool partial_first = false;
  size_t old_len = read_old_tail(partial_first);
  size_t starts[kMaxCrashRecords - 1], lens[kMaxCrashRecords - 1];
  size_t kept = 0, pos = 0;
  while (pos < old_len) {
    size_t end = pos;
    while (end < old_len && g_old[end] != '\n') ++end;
    size_t len = end - pos;
    if (len && g_old[pos + len - 1] == '\r') --len;
    if (!partial_first && len && (g_old[pos] == '{' || g_old[pos] == '[')) {
      if (kept == kMaxCrashRecords - 1) {
        for (size_t i = 1; i < kept; ++i) {
          starts[i - 1] = starts[i];
          lens[i - 1] = lens[i];
        }
        --kept;
      }
      starts[kept] = pos;
      lens[kept] = len;
      ++kept;
    }
    partial_first = false;
    pos = end + 1;
  }

  Out out{g_new, sizeof g_new};
  for (size_t i = 0; i < kept; ++i) {
    out.put(g_old + starts[i], lens[i]);
    out.put("\n");
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out.put("{\"time\":");
  out.put_u64(now.tv_sec < 0 ? 0 : static_cast<uint64_t>(now.tv_sec));
  out.put(g_fatal.middle, g_fatal.middle_len);
  char kernel_name[17] = {};
  bool main_thread = on_main_thread();
  if (!main_thread) ::prctl(PR_GET_NAME, kernel_name, 0, 0, 0);
  char thread[kMaxCleanThreadName + 1];
  size_t thread_len = clean_thread_name_to(main_thread ? "" : kernel_name, main_thread, thread);
  out.put(thread, thread_len);
  out.put("\",\"at\":\"");
  out.put(at);
  out.put("\"}\n");

  make_dirs(g_fatal.dir);
  // A new file under a name drawn now: nothing planted in the folder is
  // written through.
  char tmp[kPathRoom];
  std::memcpy(tmp, g_fatal.tmp, sizeof tmp);
  int fd = -1;
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    fill_random_part(tmp);
    fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return;
  size_t done = 0;
  while (done < out.len) {
    ssize_t w = ::write(fd, g_new + done, out.len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  bool whole = ::close(fd) == 0 && done == out.len;
  if (!whole || ::rename(tmp, g_fatal.file) != 0) ::unlink(tmp);
}

const char* signal_at(int sig) {
  switch (sig) {
    case SIGSEGV: return "signal SIGSEGV";
    case SIGBUS: return "signal SIGBUS";
    case SIGILL: return "signal SIGILL";
    case SIGFPE: return "signal SIGFPE";
    case SIGABRT: return "signal SIGABRT";
  }
  return "signal";
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Ends the process by `sig` as it would have ended without us, for certain.
// The handler may have been reached through another library's handler that
// was installed after ours and chains to it (the web engine's JavaScript VM
// does so for SIGSEGV and SIGBUS); SA_RESETHAND then reset nothing of its
// handler, so re-raising would come straight back here for good. So the
// default action is put back by hand and the signal unblocked before it is
// raised; should the process still live, it leaves with the status a death
// by that signal reports to a shell.
[[noreturn]] void die_by(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void on_fatal_signal(int sig) {
  write_fatal_record(signal_at(sig));
  die_by(sig);
}

void on_terminate() {
  write_fatal_record("terminate");
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install_signal_handlers() {
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&ss, nullptr);
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

CrashRecord crash_record_for(const CrashRecorderSetup& setup, const PanicInfo& info, uint64_t now,
                             bool main_thread) {
  CrashRecord r;
  r.time = now;
  r.version = setup.version;
  r.channel = setup.channel;
  r.os = setup.os;
  r.thread = clean_thread_name(info.thread, main_thread);
  r.at = reduce_source_path(info.where.file_name()) + ":" + std::to_string(info.where.line()) + ":" +
         std::to_string(info.where.column());
  return r;
}

void append_crash_record(const std::filesystem::path& data_dir, const CrashRecord& record) {
  try {
    internal::CrashWriterLock lock;
    auto records = read_crash_records(data_dir);
    records.push_back(record);
    if (records.size() > kMaxCrashRecords) {
      records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxCrashRecords));
    }
    if (auto saved = write_state_file(data_dir / kCrashFile, crash_file_text(records), "jsonl.tmp"); !saved.ok()) {
      log_line("crash", "could not write " + lossy_utf8(saved.error().path.native()) + ": " + saved.error().detail);
    }
  } catch (...) {
    // Out of memory while recording: the panic itself still goes on.
  }
}

void install_crash_recorder(const CrashRecorderSetup& setup) {
  prepare_fatal_state(setup);
  auto previous = std::make_shared<PanicHook>();
  *previous = set_panic_hook([setup, previous](const PanicInfo& info) {
    auto now = unix_seconds(std::chrono::system_clock::now());
    append_crash_record(setup.data_dir, crash_record_for(setup, info, now, on_main_thread()));
    if (*previous) (*previous)(info);
  });
  g_previous_terminate = std::set_terminate(on_terminate);
  install_signal_handlers();
}

}  // namespace tw
