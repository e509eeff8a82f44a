// The live socket table of Linux: the kernel's tables under /proc/net (tcp,
// tcp6, udp, udp6) give the sockets, and one pass over /proc/*/fd ties each
// socket's inode to the process holding it. Rows follow netstat's
// conventions: "*" for a wildcard address, no remote for 0.0.0.0:0 or [::]:0,
// IPv6 in its standard text form, TCP states by their BSD names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/net/socket_row.h"

namespace tw {

struct ProcSocketLine {
  SocketRow row;   // without its owner
  uint64_t inode = 0;  // 0: no process holds it (e.g. TIME_WAIT)
};

// One line of /proc/net/{tcp,udp}[6]; nothing for the header and for lines
// that are cut short or not in the kernel's form. An unknown TCP state code
// leaves the state out.
std::optional<ProcSocketLine> parse_proc_net_line(std::string_view line, Protocol protocol, bool v6);

// The BSD name of a kernel TCP state code ("SYN_RCVD", "FIN_WAIT_1", ...).
std::optional<std::string_view> tcp_state_name(unsigned code);

// Calls `visit(pid, target)` for each link in root/<pid>/fd that can be read;
// processes that vanish or hide their descriptors are passed over.
void scan_fd_links(const std::filesystem::path& proc_root,
                   const std::function<void(uint32_t pid, std::string_view target)>& visit);

// Every TCP then UDP socket with its owner's pid and short name. A table that
// cannot be read fails with `error_key` {detail}; an IPv6 table that does
// not exist (IPv6 switched off) reads as empty.
Result<std::vector<SocketRow>> read_proc_sockets(const std::filesystem::path& proc_root, std::string_view error_key);

}  // namespace tw
