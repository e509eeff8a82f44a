/*
 * Builds the socket table from the kernel's text tables and then finds the owners. Each table line
 * becomes a row plus an inode; the inodes are collected first, so that a single walk over the
 * processes' descriptor links can match them all. Only then are names read, once per owning pid,
 * and the rows filled in. An unreadable IPv4 table fails the whole read, whereas a process that
 * cannot be inspected merely leaves its sockets without an owner.
 */
#include "platform/net/proc_net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/atomic_file.h"
#include "platform/net/netstat.h"
#include "platform/net/process_records.h"

namespace tw {

namespace {

std::vector<std::string_view> split_blank(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Callers allow at most 8 digits, so the value cannot overflow 64 bits. Both letter cases are
// accepted, but no "0x" and no sign.
std::optional<uint64_t> parse_hex(std::string_view text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}

// The kernel prints each 32-bit word of an address as the hex of the word
// as it lies in memory (host order), so writing the value back into memory
// gives the address's bytes in network order.
struct RawEndpoint {
  std::string address;
  uint16_t port = 0;
  bool any = false;  // every byte of the address is zero
};

std::optional<RawEndpoint> parse_hex_endpoint(std::string_view token, bool v6) {
  size_t colon = token.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view addr = token.substr(0, colon);
  auto port = parse_hex(token.substr(colon + 1), 4);
  size_t words = v6 ? 4 : 1;
  // The length must match the family exactly, 8 digits for IPv4 and 32 for IPv6, so a line read
  // with the wrong `v6` is rejected rather than half parsed.
  if (!port || addr.size() != words * 8) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  for (size_t w = 0; w < words; ++w) {
    auto word = parse_hex(addr.substr(w * 8, 8), 8);
    if (!word) return std::nullopt;
    uint32_t host = static_cast<uint32_t>(*word);
    // On a little-endian machine 0100007F is stored as 7F 00 00 01, which is 127.0.0.1. The port
    // needs no such step: 1F90 is simply 8080.
    std::memcpy(bytes.data() + w * 4, &host, 4);
  }
  RawEndpoint out;
  out.port = static_cast<uint16_t>(*port);
  out.any = true;
  for (size_t i = 0; i < words * 4; ++i) out.any = out.any && bytes[i] == 0;
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text)) return std::nullopt;
  out.address = text;
  return out;
}

// Reads the number out of a link target such as "socket:[1111]"; other targets, such as files and
// pipes, give nothing.
std::optional<uint64_t> socket_inode(std::string_view target) {
  if (!target.starts_with("socket:[") || !target.ends_with("]")) return std::nullopt;
  // The 9 is the eight characters of the prefix plus the closing bracket. Passing both checks
  // above needs at least nine characters, so the subtraction cannot wrap.
  std::string_view digits = target.substr(8, target.size() - 9);
  // Any 19-digit number fits in 64 bits, so the loop below needs no overflow check.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Requiring a first digit from 1 to 9 skips entries such as "self" and also rules out pid 0, which
// the owner map uses for "no holder found".
std::optional<uint32_t> pid_of_name(const char* name) {
  if (name[0] < '1' || name[0] > '9') return std::nullopt;
  return parse_u32_decimal(name);
}

// An unreadable `comm`, for instance of a process that has just ended, gives an empty name, which
// the caller treats as no name.
std::string short_name(const std::filesystem::path& proc_root, uint32_t pid) {
  auto comm = read_file(proc_root / std::to_string(pid) / "comm", kMaxSmallProcFileBytes);
  if (!comm.ok()) return {};
  std::string name = std::move(*comm);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return lossy_utf8(name);
}

}  // namespace

std::optional<std::string_view> tcp_state_name(unsigned code) {
  switch (code) {
    case 0x01: return "ESTABLISHED";
    case 0x02: return "SYN_SENT";
    case 0x03: return "SYN_RCVD";
    case 0x04: return "FIN_WAIT_1";
    case 0x05: return "FIN_WAIT_2";
    case 0x06: return "TIME_WAIT";
    case 0x07: return "CLOSED";
    case 0x08: return "CLOSE_WAIT";
    case 0x09: return "LAST_ACK";
    case 0x0A: return "LISTEN";
    case 0x0B: return "CLOSING";
    case 0x0C: return "SYN_RCVD";  // a request not yet accepted
    default: return std::nullopt;
  }
}

std::optional<ProcSocketLine> parse_proc_net_line(std::string_view line, Protocol protocol, bool v6) {
  auto t = split_blank(line);
  // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
  if (t.size() < 10 || !t[0].ends_with(':')) return std::nullopt;
  auto local = parse_hex_endpoint(t[1], v6);
  auto remote = parse_hex_endpoint(t[2], v6);
  auto state = parse_hex(t[3], 2);
  if (!local || !remote || !state) return std::nullopt;
  uint64_t ino = 0;
  for (char c : t[9]) {
    if (c < '0' || c > '9' || ino > UINT64_MAX / 10) return std::nullopt;
    ino = ino * 10 + static_cast<uint64_t>(c - '0');
  }
  ProcSocketLine out;
  out.inode = ino;
  out.row.protocol = protocol;
  out.row.local = {local->any ? "*" : local->address, local->port};
  // The remote is left out only if address and port are both zero; a zero address with a real port
  // is still reported.
  if (!(remote->any && remote->port == 0)) out.row.remote = Endpoint{remote->address, remote->port};
  // The state column must be valid hex for UDP too, but its value is used only for TCP.
  if (protocol == Protocol::tcp) {
    if (auto name = tcp_state_name(static_cast<unsigned>(*state))) out.row.state = std::string(*name);
  }
  return out;
}

void scan_fd_links(const std::filesystem::path& proc_root,
                   const std::function<void(uint32_t pid, std::string_view target)>& visit) {
  DIR* proc = ::opendir(proc_root.c_str());
  if (!proc) return;
  char target[512];
  while (dirent* entry = ::readdir(proc)) {
    auto pid = pid_of_name(entry->d_name);
    if (!pid) continue;
    std::string fd_path = std::string(entry->d_name) + "/fd";
    // Opening relative to the open proc folder keeps the walk on the same tree and avoids building
    // full paths.
    int fd_dir = ::openat(::dirfd(proc), fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0) continue;  // gone, or another user's
    // On success the stream owns `fd_dir`, and closedir(fds) closes it; only the failure branch
    // must close it by hand.
    DIR* fds = ::fdopendir(fd_dir);
    if (!fds) {
      ::close(fd_dir);
      continue;
    }
    while (dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      ssize_t n = ::readlinkat(fd_dir, fd->d_name, target, sizeof target);
      if (n <= 0) continue;
      // readlinkat adds no terminator, so the length comes from `n`. The view points into a buffer
      // that the next link overwrites, so `visit` must copy whatever it wants to keep.
      visit(*pid, std::string_view(target, static_cast<size_t>(n)));
    }
    ::closedir(fds);
  }
  ::closedir(proc);
}

Result<std::vector<SocketRow>> read_proc_sockets(const std::filesystem::path& proc_root, std::string_view error_key) {
  struct Table {
    const char* file;
    Protocol protocol;
    bool v6;
  };
  // The order of this table is the order of the result, TCP before UDP.
  static constexpr Table kTables[] = {
      {"tcp", Protocol::tcp, false}, {"tcp6", Protocol::tcp, true},
      {"udp", Protocol::udp, false}, {"udp6", Protocol::udp, true}};
  std::vector<ProcSocketLine> lines;
  for (const Table& table : kTables) {
    // A line per socket: a table over this holds some 400,000 of them.
    auto text = read_file(proc_root / "net" / table.file, 64ull << 20);
    if (!text.ok()) {
      // Only a missing IPv6 table is tolerated. The same error on an IPv4 table, or any other
      // error, ends the read.
      if (table.v6 && text.error().code == ENOENT) continue;
      return Message(std::string(error_key)).with("detail", text.error().detail);
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (auto parsed = parse_proc_net_line(line, table.protocol, table.v6)) lines.push_back(std::move(*parsed));
    }
  }

  std::unordered_map<uint64_t, uint32_t> owners;
  for (const auto& l : lines) {
    // The value 0 means that no holder has been found yet. Inode 0 is left out because several
    // unowned sockets may carry it.
    if (l.inode != 0) owners.emplace(l.inode, 0);
  }
  // With no inode to look up, the costly walk over all processes is skipped.
  if (!owners.empty()) {
    scan_fd_links(proc_root, [&](uint32_t pid, std::string_view target) {
      auto inode = socket_inode(target);
      if (!inode) return;
      auto it = owners.find(*inode);
      // A socket shared after a fork goes to the lowest pid among its
      // holders, the parent as a rule, in whatever order the folder lists
      // them: /proc lists by pid, a copy of it on a tmpfs newest first.
      if (it != owners.end() && (it->second == 0 || pid < it->second)) it->second = pid;
    });
  }

  // One process may hold many sockets, so its name is read once and reused, even when it came back
  // empty.
  std::unordered_map<uint32_t, std::string> names;
  std::vector<SocketRow> rows;
  rows.reserve(lines.size());
  for (auto& l : lines) {
    if (l.inode != 0) {
      auto it = owners.find(l.inode);
      if (it != owners.end() && it->second != 0) {
        uint32_t pid = it->second;
        auto name = names.find(pid);
        if (name == names.end()) name = names.emplace(pid, short_name(proc_root, pid)).first;
        l.row.pid = pid;
        // A pid whose name could not be read is still reported, with `process` left unset.
        if (!name->second.empty()) l.row.process = name->second;
      }
    }
    rows.push_back(std::move(l.row));
  }
  return rows;
}

}  // namespace tw
