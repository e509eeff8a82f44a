// The records the socket table and the process records share with the
// network and privacy monitors: one socket with its endpoints and owner, one
// process with its name, start time and owner, and the reach of an address.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tw {

enum class Protocol { tcp, udp };

struct Endpoint {
  std::string address;  // "*" for all interfaces, an IPv4 or an IPv6 address
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

struct SocketRow {
  Protocol protocol = Protocol::tcp;
  Endpoint local;
  std::optional<Endpoint> remote;
  std::optional<std::string> state;    // TCP only: "LISTEN", "ESTABLISHED", ...
  std::optional<std::string> process;  // the owner's name
  std::optional<uint32_t> pid;
  bool operator==(const SocketRow&) const = default;
};

struct ProcessInfo {
  std::string name;
  std::optional<std::string> path;  // the executable
  uint64_t started = 0;             // microseconds since 1970; 0 when unknown
  uint32_t pid = 0;
  bool mine = false;                // runs under the current user's id
  bool system = false;              // root or a system account
  bool operator==(const ProcessInfo&) const = default;
};

enum class Scope { local, lan, internet };

std::string_view protocol_name(Protocol p);  // "tcp", "udp"
std::string_view scope_name(Scope s);        // "local", "lan", "internet"

Json endpoint_json(const Endpoint& e);     // {"address", "port"}
Json process_info_json(const ProcessInfo& info);  // keys in byte order

// A listing as the panes take it: {"processes", "rows"}, each known process
// once (in pid order) and rows that name it by pid, so a process with many
// sockets is not sent again with each of them.
Json process_table(const std::map<uint32_t, std::optional<ProcessInfo>>& records, Json rows);

}  // namespace tw
