// Runs a program as a child process and collects what it writes, without a
// shell: the program is an absolute path and its arguments pass as given.
// Every way out of a run (normal end, time-out, too much output, a failed
// write of the input, a stop request) leaves the child reaped, never a zombie
// or a stray process. Errors are values; nothing here throws.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw {

struct ProcessSpec {
  std::string program;                // absolute path, run directly
  std::vector<std::string> args = {}; // argv[1..]; argv[0] is the program
  std::optional<std::string> input = {};  // written to stdin, then closed; none: /dev/null
  bool merge_stderr = false;          // stderr into the stdout stream, in write order
  uint64_t output_cap = std::numeric_limits<uint64_t>::max();  // stdout bytes allowed
  std::optional<std::chrono::milliseconds> timeout = {};
  bool own_process_group = false;     // the child leads a new group; a kill reaches all of it
};

struct ProcessExit {
  bool signalled = false;  // ended by a signal rather than exit()
  int code = 0;            // exit status, or the signal number when signalled
  bool success() const { return !signalled && code == 0; }
};

struct ProcessOutput {
  std::string out;  // stdout (with stderr when merged); empty for a streaming run
  std::string err;  // stderr, the first kMaxStderr bytes; empty when merged
  ProcessExit exit;
  bool ended_early = false;  // a streaming sink had read enough; the child was killed
};

// Kept of stderr; the rest is read and dropped so the child never stalls.
inline constexpr size_t kMaxStderr = 64 * 1024;

struct ProcessError {
  enum class Kind {
    spawn,        // the child could not be started (detail: the system's text), or
                  // the program or an argument holds a NUL byte, which would cut it short
    write_input,  // writing stdin failed, e.g. the child had exited (system's text)
    io,           // a pipe or wait call failed (system's text)
    too_large,    // more than output_cap bytes on stdout
    timed_out,
    stopped,      // the stop flag of a streaming run was set
  } kind;
  std::string detail;
  std::string err;  // stderr read so far
};

// Runs to the end and returns stdout and stderr whole.
Result<ProcessOutput, ProcessError> run_process(const ProcessSpec& spec);

// Hands stdout to `on_output` chunk by chunk as it arrives (on the calling
// thread) and checks `stop` at least every 50 ms, also while the child is
// silent; when it is set the child is killed and reaped and the run fails with
// Kind::stopped.
using OutputSink = std::function<void(std::string_view chunk)>;
Result<ProcessOutput, ProcessError> run_process_streaming(const ProcessSpec& spec,
                                                          const OutputSink& on_output,
                                                          const std::atomic<bool>& stop);

// The same for a reader that may have read enough: when `on_output` returns
// false the child (with its group) is killed and reaped, and the run succeeds
// with ended_early set.
using ReadingSink = std::function<bool(std::string_view chunk)>;
Result<ProcessOutput, ProcessError> run_process_reading(const ProcessSpec& spec, const ReadingSink& on_output,
                                                        const std::atomic<bool>& stop);

// A stop request that a waiting run hears at once, with no periodic wake-up
// while the child is silent: for children that live as long as their owner.
// Set from any thread; it stays set.
class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // Readable once set; -1 when the system gave no descriptor (then the
  // waits below look at the flag every 50 ms).
  int fd() const { return fd_; }
  // Waits until set or until `timeout` has passed; true when set.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
  std::atomic<bool> set_{false};
};

Result<ProcessOutput, ProcessError> run_process_reading(const ProcessSpec& spec, const ReadingSink& on_output,
                                                        const StopEvent& stop);

}  // namespace tw
