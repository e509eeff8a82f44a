/*
 * Starts a child with posix_spawn, moves its input and output through pipes in one poll loop on
 * the calling thread, and then waits for it to exit. The public functions differ only in the sink
 * and the stop source they hand to a `Runner`, which serves a single run. The runner gives the new
 * pid to a `Child`, whose destructor kills and reaps it on any early return. Deadline and stop
 * request are checked on each pass of the loop and again while waiting for the exit.
 */
#include "platform/process/process.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/atomic_file.h"

extern char** environ;

namespace tw {

namespace {

using Kind = ProcessError::Kind;
using Clock = std::chrono::steady_clock;

// The most that one pass reads or writes per pipe, and the size of the buffer on the stack.
constexpr size_t kChunk = 64 * 1024;
// Used only where no descriptor can wake the wait when a stop is requested.
constexpr int kStopCheckMs = 50;

// Owns one descriptor, with -1 for none. Copying is ruled out because two owners would close the
// same number twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Closes the old descriptor first, so it must not be given the one it already holds.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the standard three, so that dup2 onto 0, 1 or 2 in
// the child never meets the same number (which would keep close-on-exec set).
int lift(int fd) {
  if (fd > 2) return fd;
  // Takes the lowest free number from 3 up. If the app runs with stdin closed, for example, pipe2
  // may hand out 0, and this moves it out of the way. The original is closed even when the copy
  // fails.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// 0 on success, else errno.
int make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  int r = lift(p[0]);
  int w = lift(p[1]);
  // Both ends are lifted before either is checked. A failed lift has already closed its original,
  // so only the end that succeeded is left to close.
  if (r < 0 || w < 0) {
    int e = errno;
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    return e;
  }
  read_end.reset(r);
  write_end.reset(w);
  return 0;
}

// Affects only the parent's end. The two ends of a pipe have separate status flags, so the child
// still sees ordinary blocking streams.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writing into a pipe whose reader has gone raises SIGPIPE, which would end
// the whole program unless the app ignores it. Blocking it on this thread for
// the run turns it into EPIPE; a SIGPIPE left pending by the run is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already waiting does not belong to this run and must still be there
    // afterwards.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        timespec zero{0, 0};
        // With a zero timeout this takes the pending signal without waiting. It has to happen
        // before the old mask is restored, since unblocking would deliver the signal.
        while (sigtimedwait(&only, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// The started child. Whatever way the run ends, the destructor leaves it
// reaped: killed first (with its group, when it leads one) unless it was
// already waited for.
class Child {
 public:
  Child(pid_t pid, bool group) : pid_(pid), group_(group) {
    // A pidfd becomes readable when the child exits, so one poll can wait for the exit, a stop
    // request and the deadline together.
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }
  ~Child() { kill_and_reap(); }

  void kill_and_reap() {
    // Once the child has been waited for, its pid may belong to another process and must not be
    // signalled. This also makes a second call harmless.
    if (reaped_) return;
    ::kill(group_ ? -pid_ : pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait does not depend on the child's
    // cooperation.
    wait_blocking();
  }

  // 0 on success, else errno of waitpid.
  int wait_blocking() {
    int status = 0;
    while (true) {
      pid_t r = ::waitpid(pid_, &status, 0);
      if (r == pid_) break;
      if (r < 0 && errno == EINTR) continue;
      int e = errno;
      reaped_ = true;  // nothing more can be waited for
      return e;
    }
    reaped_ = true;
    // A child ended by SIGKILL gives signalled with code 9; one that calls exit(3) gives code 3
    // and not signalled.
    if (WIFSIGNALED(status)) {
      exit_.signalled = true;
      exit_.code = WTERMSIG(status);
    } else {
      exit_.code = WEXITSTATUS(status);
    }
    return 0;
  }

  int pidfd() const { return pidfd_.get(); }
  const ProcessExit& exit() const { return exit_; }

 private:
  pid_t pid_;
  bool group_;
  Fd pidfd_;
  bool reaped_ = false;
  ProcessExit exit_;
};

// Carries out one run. It keeps only references to the spec, sink and stop source, so these must
// outlive it, and the collected output is moved out at the end.
class Runner {
 public:
  Runner(const ProcessSpec& spec, const ReadingSink* sink, const std::atomic<bool>* stop,
         const StopEvent* stop_event = nullptr)
      : spec_(spec), sink_(sink), stop_(stop), stop_event_(stop_event) {
    // The clock starts here, so the time taken to start the child counts too.
    if (spec.timeout) deadline_ = Clock::now() + *spec.timeout;
  }

  Result<ProcessOutput, ProcessError> run() {
    if (spec_.program.empty() || spec_.program.front() != '/') {
      return fail(Kind::spawn, "the program path is not absolute");
    }
    auto holds_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    // C strings end at the first NUL: an argument "a\0b" would reach the child as "a".
    if (holds_nul(spec_.program) || std::any_of(spec_.args.begin(), spec_.args.end(), holds_nul)) {
      return fail(Kind::spawn, "an argument holds a NUL byte");
    }
    // Declared before the pipes and the child and so destroyed after them, which keeps SIGPIPE
    // blocked for the whole run.
    SigpipeGuard sigpipe;
    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    // Pipes that the spec does not need stay unopened, and later steps ask open() instead of
    // looking at the spec again.
    if (int e = spawn_pipes(in_r, in_w, out_r, out_w, err_r, err_w)) {
      return fail(Kind::spawn, errno_text(e));
    }
    pid_t pid = 0;
    if (int e = spawn(pid, in_r, out_w, err_w)) return fail(Kind::spawn, errno_text(e));
    // The child has its own copies now. If the parent kept a write end open, reading would never
    // reach end of file and pump() would not finish; with the read end of stdin open, a write
    // after the child's exit would not fail.
    in_r.reset();
    out_w.reset();
    err_w.reset();
    // From here on each return leaves the child reaped.
    Child child(pid, spec_.own_process_group);

    if (auto failed = pump(child, in_w, out_r, err_r)) return std::move(*failed);
    ProcessOutput output;
    if (ended_early_) {
      // The sink wants no more, so the child is not given time to finish. The exit usually shows
      // SIGKILL then, which is why `ended_early` is reported beside it.
      child.kill_and_reap();
    } else if (auto failed = await_exit(child)) {
      return std::move(*failed);
    }
    output.out = std::move(out_);
    output.err = std::move(err_);
    output.exit = child.exit();
    output.ended_early = ended_early_;
    return output;
  }

 private:
  using Failure = std::optional<Result<ProcessOutput, ProcessError>>;

  Result<ProcessOutput, ProcessError> fail(Kind kind, std::string detail) {
    return Err{ProcessError{kind, std::move(detail), std::move(err_)}};
  }
  // Kills before reporting, so the caller never gets an error while the child still runs. The
  // detail is built before this call, so the errno it describes cannot be changed by the kill.
  Failure end(Child& child, Kind kind, std::string detail) {
    child.kill_and_reap();
    return fail(kind, std::move(detail));
  }

  int spawn_pipes(Fd& in_r, Fd& in_w, Fd& out_r, Fd& out_w, Fd& err_r, Fd& err_w) {
    if (spec_.input) {
      if (int e = make_pipe(in_r, in_w)) return e;
    }
    if (int e = make_pipe(out_r, out_w)) return e;
    if (!spec_.merge_stderr) {
      if (int e = make_pipe(err_r, err_w)) return e;
    }
    return 0;
  }

  // 0 on success, else the error number.
  int spawn(pid_t& pid, const Fd& in_r, const Fd& out_w, const Fd& err_w) {
    // The actions run in the child in the order they are added: the three standard streams have to
    // be in place before everything from 3 up, pipe ends included, is closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_r.open()) {
      posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, spec_.merge_stderr ? out_w.get() : err_w.get(), 2);
    // Descriptors opened elsewhere without close-on-exec stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The app ignores SIGPIPE; the child gets every signal back at its default
    // and an empty mask, as a program started from a shell would.
    posix_spawnattr_setsigdefault(&attr, &all);
    // SigpipeGuard has SIGPIPE blocked on this thread, and the child would inherit that mask.
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (spec_.own_process_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      // 0 makes the group number equal to the child's pid, which the kill of -pid_ relies on.
      posix_spawnattr_setpgroup(&attr, 0);
    }
    // Without its flag, a value set on the attributes has no effect.
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    // Two more than the arguments: the program in front and the closing null. The pointers refer
    // to strings in the spec, which stays unchanged during the call.
    argv.reserve(spec_.args.size() + 2);
    argv.push_back(const_cast<char*>(spec_.program.c_str()));
    for (const auto& a : spec_.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int rc = posix_spawn(&pid, spec_.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so errno is not consulted.
    return rc;
  }

  // How long poll may wait: until the deadline, and at most the stop-check
  // interval when there is a stop flag. -1: forever. Sets expired when the
  // deadline has passed.
  int poll_wait(bool& expired) const {
    expired = false;
    int wait = -1;
    if (deadline_) {
      // Rounded up so that 0.3 ms left waits 1 ms; rounding down would give 0 and spin until the
      // deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      if (left <= 0) {
        expired = true;
        return 0;
      }
      // Capped at about 12 days to fit poll's int. A longer wait just goes round the loop again.
      wait = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    // With 20 ms to the deadline the wait stays 20; with 500 ms, or no deadline, it becomes 50.
    if (stop_ || (stop_event_ && stop_event_->fd() < 0)) wait = wait < 0 ? kStopCheckMs : std::min(wait, kStopCheckMs);
    return wait;
  }

  // Checks the stop flag and the deadline; a failure when either ends the run.
  Failure check_limits(Child& child, int& wait) {
    // Stop comes before the deadline, so a run to which both apply is reported as stopped.
    if (stop_ && stop_->load(std::memory_order_relaxed)) return end(child, Kind::stopped, "stopped");
    if (stop_event_ && stop_event_->is_set()) return end(child, Kind::stopped, "stopped");
    bool expired = false;
    wait = poll_wait(expired);
    if (expired) return end(child, Kind::timed_out, "timed out");
    return std::nullopt;
  }

  // Feeds stdin and drains stdout and stderr until all three are closed.
  Failure pump(Child& child, Fd& in_w, Fd& out_r, Fd& err_r) {
    const std::string* input = spec_.input ? &*spec_.input : nullptr;
    size_t written = 0;
    // Nothing to send: closing at once gives the child end of file straight away.
    if (input && input->empty()) in_w.reset();
    for (Fd* fd : {&in_w, &out_r, &err_r}) {
      // A blocking write could deadlock: the parent would wait for room in stdin while the child
      // waits for someone to empty its full stdout.
      if (fd->open()) set_nonblocking(fd->get());
    }
    char buf[kChunk];
    // The pipes decide, not the child's life. A descendant that inherited stdout or stderr keeps
    // the loop going after the child itself has exited.
    while (in_w.open() || out_r.open() || err_r.open()) {
      int wait = 0;
      if (auto failed = check_limits(child, wait)) return failed;
      pollfd fds[4];
      nfds_t n = 0;
      // Only open pipes are polled and their entries are packed together, so each position is
      // noted; -1 means not in this pass.
      int in_i = -1, out_i = -1, err_i = -1;
      if (in_w.open()) { in_i = static_cast<int>(n); fds[n++] = {in_w.get(), POLLOUT, 0}; }
      if (out_r.open()) { out_i = static_cast<int>(n); fds[n++] = {out_r.get(), POLLIN, 0}; }
      if (err_r.open()) { err_i = static_cast<int>(n); fds[n++] = {err_r.get(), POLLIN, 0}; }
      // No position is kept for this one. Waking up is enough, because the next pass looks at the
      // flag in check_limits().
      if (int stop_fd = stop_fd_or_none(); stop_fd >= 0) fds[n++] = {stop_fd, POLLIN, 0};
      int ready = ::poll(fds, n, wait);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return end(child, Kind::io, errno_text(errno));
      }
      if (ready == 0) continue;

      // Tests for any event and not just POLLOUT, so that a hang-up or error also leads to the
      // write, which then gives the reason.
      if (in_i >= 0 && fds[in_i].revents) {
        size_t len = std::min(kChunk, input->size() - written);
        ssize_t w = ::write(in_w.get(), input->data() + written, len);
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          return end(child, Kind::write_input, errno_text(errno));
        }
        if (w > 0) written += static_cast<size_t>(w);
        // A write may take only part of the data. The pipe is closed once all of it is gone, which
        // the child sees as end of input.
        if (written == input->size()) in_w.reset();
      }
      if (out_i >= 0 && fds[out_i].revents) {
        // Never more than one byte past the cap: enough to tell it was passed.
        uint64_t room = spec_.output_cap - std::min(spec_.output_cap, out_total_);
        // With a cap of 10 and 10 bytes read, room is 0 and one byte is asked for: end of file
        // means the output fitted, a byte makes 11 and fails the run. When room is below a chunk,
        // room + 1 still fits the buffer.
        size_t want = room >= kChunk ? kChunk : static_cast<size_t>(room) + 1;
        ssize_t r = ::read(out_r.get(), buf, want);
        if (r == 0) {
          out_r.reset();
        } else if (r > 0) {
          out_total_ += static_cast<uint64_t>(r);
          // Checked before the bytes are passed on, so a sink never sees the chunk that breaks the
          // cap.
          if (out_total_ > spec_.output_cap) return end(child, Kind::too_large, "output too large");
          if (sink_) {
            if (!(*sink_)(std::string_view(buf, static_cast<size_t>(r)))) {
              ended_early_ = true;
              // Not a failure: run() sees the flag and kills the child.
              return std::nullopt;
            }
          } else {
            out_.append(buf, static_cast<size_t>(r));
          }
        } else if (errno != EAGAIN && errno != EINTR) {
          return end(child, Kind::io, errno_text(errno));
        }
      }
      if (err_i >= 0 && fds[err_i].revents) {
        ssize_t r = ::read(err_r.get(), buf, sizeof buf);
        if (r == 0) {
          err_r.reset();
        } else if (r > 0) {
          // With 65,000 bytes kept and 1,000 read, 536 more fit under 65,536. After that nothing
          // is kept, but reading goes on.
          size_t keep = std::min(static_cast<size_t>(r), kMaxStderr - std::min(kMaxStderr, err_.size()));
          err_.append(buf, keep);
        } else if (errno != EAGAIN && errno != EINTR) {
          return end(child, Kind::io, errno_text(errno));
        }
      }
    }
    return std::nullopt;
  }

  // The pipes are closed; the child may still be running (it may have closed
  // them itself). The deadline and the stop flag still hold while it does.
  Failure await_exit(Child& child) {
    // With neither a deadline nor a stop source there is nothing to watch besides the child, and
    // the blocking wait below is enough.
    if (child.pidfd() >= 0 && (deadline_ || stop_ || stop_event_)) {
      while (true) {
        int wait = 0;
        if (auto failed = check_limits(child, wait)) return failed;
        pollfd p[2] = {{child.pidfd(), POLLIN, 0}, {stop_fd_or_none(), POLLIN, 0}};
        int ready = ::poll(p, p[1].fd >= 0 ? 2 : 1, wait);
        if (ready < 0 && errno != EINTR) return end(child, Kind::io, errno_text(errno));
        // Only the child's own exit ends the loop here. A wake-up by the stop descriptor goes
        // round to check_limits(), which ends the run.
        if (ready > 0 && p[0].revents) break;
      }
    }
    // Uses fail() and not end(), because wait_blocking() has already marked the child as done.
    if (int e = child.wait_blocking()) return fail(Kind::io, errno_text(e));
    return std::nullopt;
  }

  int stop_fd_or_none() const { return stop_event_ ? stop_event_->fd() : -1; }

  const ProcessSpec& spec_;
  const ReadingSink* sink_;
  const std::atomic<bool>* stop_;
  const StopEvent* stop_event_;
  std::optional<Clock::time_point> deadline_;
  std::string out_;
  std::string err_;
  // Counts streamed bytes too, which `out_` does not hold, so the cap applies to both kinds of
  // run.
  uint64_t out_total_ = 0;
  bool ended_early_ = false;
};

}  // namespace

Result<ProcessOutput, ProcessError> run_process(const ProcessSpec& spec) {
  return Runner(spec, nullptr, nullptr).run();
}

Result<ProcessOutput, ProcessError> run_process_streaming(const ProcessSpec& spec,
                                                          const OutputSink& on_output,
                                                          const std::atomic<bool>& stop) {
  // Wraps a sink without a verdict as one that always wants more, so such a run never ends early.
  // It is a named local because the runner keeps only a pointer to it.
  ReadingSink all = [&](std::string_view chunk) {
    on_output(chunk);
    return true;
  };
  return Runner(spec, &all, &stop).run();
}

Result<ProcessOutput, ProcessError> run_process_reading(const ProcessSpec& spec, const ReadingSink& on_output,
                                                        const std::atomic<bool>& stop) {
  return Runner(spec, &on_output, &stop).run();
}

Result<ProcessOutput, ProcessError> run_process_reading(const ProcessSpec& spec, const ReadingSink& on_output,
                                                        const StopEvent& stop) {
  return Runner(spec, &on_output, nullptr, &stop).run();
}

// Nothing reads the counter back, so once written the descriptor stays readable for each present
// and later waiter.
StopEvent::StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopEvent::~StopEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void StopEvent::set() {
  // The flag goes first: a waiter woken by the descriptor looks at the flag and must find it set.
  set_.store(true, std::memory_order_release);
  if (fd_ >= 0) {
    uint64_t one = 1;
    // A full counter is still readable, which is all a waiter looks for.
    (void)!::write(fd_, &one, sizeof one);
  }
}

bool StopEvent::wait_for(std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  // The flag is looked at before the time, so an event already set gives true even with a zero
  // timeout.
  while (!is_set()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Without a descriptor nothing can wake the sleep, so it is cut into steps of at most 50 ms.
    int wait = static_cast<int>(std::min<long long>(left, fd_ >= 0 ? 1 << 30 : kStopCheckMs));
    pollfd p{fd_, POLLIN, 0};
    if (fd_ >= 0) {
      if (::poll(&p, 1, wait) < 0 && errno != EINTR) return is_set();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  }
  return true;
}

}  // namespace tw
