// What the network monitors ask of the system: the socket table, process
// records, and a way to signal one process that cannot hit another process
// that took over its pid. Linux reads /proc and signals through a pidfd;
// tests use net_fake.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/net/process_records.h"
#include "platform/net/socket_row.h"

namespace tw {

// One process held from the moment it is pinned: its record and any signal
// concern that process alone, even if it ends and its pid is reused.
class PinnedProcess {
 public:
  virtual ~PinnedProcess() = default;
  // The pinned process's record; nothing when there was no such process or
  // it has ended since.
  virtual std::optional<ProcessInfo> info() const = 0;
  // Sends `signal`; the error is the system's text.
  virtual std::optional<std::string> send(int signal) = 0;
};

class NetSystem {
 public:
  virtual ~NetSystem() = default;
  // Every TCP then UDP socket; a failed read is `error_key` {detail}.
  virtual Result<std::vector<SocketRow>> sockets(std::string_view error_key) const = 0;
  virtual std::optional<ProcessInfo> process_info(uint32_t pid) const = 0;
  virtual std::unique_ptr<PinnedProcess> pin(uint32_t pid) const = 0;
};

// Linux, reading `env.proc_root`.
std::shared_ptr<NetSystem> make_linux_net(ProcessEnv env);
// This machine for the current user.
std::shared_ptr<NetSystem> system_net();

// Processes that are never ended on request: the session's own (by name,
// ignoring ASCII case), the first few pids, and the program itself.
bool is_protected_process(std::string_view name, uint32_t pid, uint32_t own_pid);

}  // namespace tw
