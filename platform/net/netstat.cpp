/*
 * Turns netstat's text into socket rows and sorts addresses into local, LAN and internet scopes.
 * An output is cut into lines, each line into blank-separated tokens, and the tokens are read by
 * position, so a line that lacks a needed column yields no row. Ports and pids share one bounded
 * decimal parser. Scopes come from the address bytes, and mapped IPv6 falls under the IPv4 rules.
 * Nothing here keeps state between calls.
 */
#include "platform/net/netstat.h"

#include <arpa/inet.h>

#include <string>

namespace tw {

namespace {

// The tokens are views into `line`, so they stay valid only while its text lives.
std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The limit is checked after each digit, so with the 16-bit and 32-bit limits used here `value *
// 10` cannot overflow, however long the text is. A lone "+" is left empty and fails.
std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<uint32_t> parse_u32_decimal(std::string_view text) {
  auto v = parse_decimal(text, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto port = parse_decimal(text.substr(dot + 1), UINT16_MAX);
  if (!port) return std::nullopt;
  return Endpoint{std::string(text.substr(0, dot)), static_cast<uint16_t>(*port)};
}

std::optional<SocketRow> parse_netstat_line(std::string_view line) {
  auto t = tokens_of(line);
  if (t.empty() || t[0].size() < 3) return std::nullopt;
  SocketRow row;
  size_t process_at = 0;
  if (t[0].starts_with("tcp")) {
    if (t.size() < 5) return std::nullopt;
    row.protocol = Protocol::tcp;
    if (t.size() > 5) row.state = std::string(t[5]);
    // TCP lines carry a state in token 5, which pushes the process column one further along than
    // in UDP lines.
    process_at = 10;
  } else if (t[0].starts_with("udp")) {
    if (t.size() < 5) return std::nullopt;
    row.protocol = Protocol::udp;
    process_at = 9;
  } else {
    return std::nullopt;
  }
  auto local = parse_endpoint(t[3]);
  if (!local) return std::nullopt;
  row.local = std::move(*local);
  if (t[4] != "*.*") row.remote = parse_endpoint(t[4]);
  // A process name may hold blanks and colons. The first token with a valid pid after its last
  // colon ends the name, and the tokens before it are rejoined with single spaces: "My", "Big",
  // "App:4211" give "My Big App" and 4211. If no token qualifies, the row is kept without an
  // owner.
  for (size_t i = process_at; i < t.size(); ++i) {
    size_t colon = t[i].rfind(':');
    if (colon == std::string_view::npos) continue;
    auto pid = parse_u32_decimal(t[i].substr(colon + 1));
    if (!pid) continue;
    std::string name;
    for (size_t j = process_at; j < i; ++j) {
      if (!name.empty()) name += ' ';
      name += t[j];
    }
    if (!name.empty()) name += ' ';
    name += t[i].substr(0, colon);
    row.pid = *pid;
    row.process = std::move(name);
    break;
  }
  return row;
}

std::vector<SocketRow> parse_netstat_output(std::string_view text) {
  std::vector<SocketRow> rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto row = parse_netstat_line(line)) rows.push_back(std::move(*row));
    start = end + 1;
  }
  return rows;
}

Scope ipv4_scope(const std::array<uint8_t, 4>& a) {
  if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return Scope::local;
  if (a[0] == 127) return Scope::local;
  // The mask drops the lowest bit, so a second byte of 18 or 19 matches.
  if (a[0] == 198 && (a[1] & 0xFE) == 18) return Scope::local;
  if (a[0] == 10) return Scope::lan;
  // Only the high four bits count: 31 & 0xF0 is 16 and matches, 32 & 0xF0 is 32 and does not.
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return Scope::lan;
  if (a[0] == 192 && a[1] == 168) return Scope::lan;
  if (a[0] == 169 && a[1] == 254) return Scope::lan;
  if ((a[0] & 0xF0) == 224) return Scope::lan;
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return Scope::lan;
  if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255) return Scope::lan;
  return Scope::internet;
}

Scope address_scope(std::string_view address) {
  // inet_pton needs a terminated string and rejects a zone, hence the copy; without a '%' the
  // whole address is kept.
  std::string bare(address.substr(0, address.find('%')));
  std::array<uint8_t, 4> v4{};
  // inet_pton takes only the complete dotted form: four decimal parts.
  if (inet_pton(AF_INET, bare.c_str(), v4.data()) == 1) return ipv4_scope(v4);
  std::array<uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, bare.c_str(), v6.data()) != 1) return Scope::internet;
  bool zero80 = true;
  for (int i = 0; i < 10; ++i) zero80 = zero80 && v6[i] == 0;
  if (zero80 && v6[10] == 0xFF && v6[11] == 0xFF) return ipv4_scope({v6[12], v6[13], v6[14], v6[15]});
  bool zero120 = true;
  for (int i = 0; i < 15; ++i) zero120 = zero120 && v6[i] == 0;
  if (zero120 && (v6[15] == 0 || v6[15] == 1)) return Scope::local;
  if ((v6[0] & 0xFE) == 0xFC) return Scope::lan;
  if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return Scope::lan;
  if (v6[0] == 0xFF) return Scope::lan;
  return Scope::internet;
}

}  // namespace tw
