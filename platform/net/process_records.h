// Process records from /proc: name, executable, start time and owner. The
// start time is the process's start ticks on top of a boot time read once per
// records object, so one living process always gives the same start time;
// it identifies the process beyond its pid, which the kernel reuses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/net/socket_row.h"

namespace tw {

// The most read of a process's small files in /proc (stat, status, comm), of
// /proc/stat and of login.defs: each is a few kilobytes, /proc/stat a few
// hundred on a machine of a thousand processors.
inline constexpr uint64_t kMaxSmallProcFileBytes = 4ull << 20;

struct ProcessEnv {
  std::filesystem::path proc_root = "/proc";
  uint32_t uid = 0;        // the user whose processes are "mine"
  uint32_t uid_min = 1000; // accounts below it belong to the system
};

// UID_MIN of a login.defs file; 1000 when the file or the line is missing.
uint32_t login_uid_min(const std::filesystem::path& login_defs);

class ProcessRecords {
 public:
  explicit ProcessRecords(ProcessEnv env);
  // Nothing when the process does not exist (or ended while being read).
  std::optional<ProcessInfo> info(uint32_t pid) const;
  const ProcessEnv& env() const { return env_; }

 private:
  ProcessEnv env_;
  uint64_t boot_us_ = 0;     // the boot time, microseconds since 1970
  uint64_t tick_hz_ = 100;
};

// The records of this machine for the current user, made once.
const ProcessRecords& system_process_records();

}  // namespace tw
