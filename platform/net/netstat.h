// Reading the socket listing that BSD netstat prints with "-anv -p tcp|udp",
// and telling how far an address reaches. These are pure text functions: the
// live table on Linux comes from /proc (proc_net.h) in the same records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/net/socket_row.h"

namespace tw {

// "addr.port", split at the last dot: "*.631", "fe80::1%lo0.5353". Nothing
// when there is no dot or the port is not a 16-bit decimal number.
std::optional<Endpoint> parse_endpoint(std::string_view text);

// One line of netstat's listing; nothing for headers and lines that do not fit.
std::optional<SocketRow> parse_netstat_line(std::string_view line);
// Every line of an output, in order (line feeds, a CR before one dropped).
std::vector<SocketRow> parse_netstat_output(std::string_view text);

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<uint32_t> parse_u32_decimal(std::string_view text);

Scope ipv4_scope(const std::array<uint8_t, 4>& a);
// The scope of a remote address as text: an IPv6 zone is dropped, IPv4 goes
// through ipv4_scope, IPv6 by its ranges (mapped IPv4 as IPv4), anything
// else is the internet.
Scope address_scope(std::string_view address);

}  // namespace tw
