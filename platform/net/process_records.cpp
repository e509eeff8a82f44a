/*
 * Builds process records from the text files under a proc root. The constructor reads the tick
 * rate and the boot time once; info() then reads a process's stat, status and exe entries afresh
 * on each call and adds its start ticks to that boot time. A record needs both stat and status to
 * parse, while the exe link only adds a path and sometimes a longer name. login_uid_min supplies
 * the limit below which info() counts an owner as a system account.
 */
#include "platform/net/process_records.h"

#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/message.h"
#include "platform/net/netstat.h"

namespace tw {

namespace {

// Stops at the first character that is not a digit, so "1000\t1000\t1000" gives 1000. Text with no
// leading digit, or a number beyond 64 bits, gives nothing.
std::optional<uint64_t> number_of(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return v;
}

// The value after "name" at the start of a line ("btime 1700000000").
std::optional<std::string_view> line_value(std::string_view text, std::string_view name) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // A plain prefix match, so callers put the separator in the name: "btime " or "Uid:". A line
    // with no value gives an empty view, which differs from no line at all.
    if (line.starts_with(name)) {
      line.remove_prefix(name.size());
      size_t start = line.find_first_not_of(" \t");
      if (start != std::string_view::npos) return line.substr(start);
      return std::string_view{};
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> read_link(const std::filesystem::path& path) {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

uint32_t login_uid_min(const std::filesystem::path& login_defs) {
  auto text = read_file(login_defs, kMaxSmallProcFileBytes);
  if (!text.ok()) return 1000;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    // The size test must come before line[7] is read; the blank after the name keeps "UID_MINX 7"
    // out.
    if (!line.starts_with("UID_MIN") || line.size() == 7 || (line[7] != ' ' && line[7] != '\t')) continue;
    line.remove_prefix(7);
    // When only blanks follow, the search gives npos; min turns that into the whole line,
    // number_of finds no digits and the loop goes on.
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    if (auto v = number_of(line); v && *v <= UINT32_MAX) return static_cast<uint32_t>(*v);
  }
  return 1000;
}

ProcessRecords::ProcessRecords(ProcessEnv env) : env_(std::move(env)) {
  long hz = ::sysconf(_SC_CLK_TCK);
  // sysconf gives -1 on failure; the default of 100 then stays, and the divisor in info() is never
  // zero.
  if (hz > 0) tick_hz_ = static_cast<uint64_t>(hz);
  if (auto stat = read_file(env_.proc_root / "stat", kMaxSmallProcFileBytes); stat.ok()) {
    if (auto v = line_value(*stat, "btime ")) {
      if (auto secs = number_of(*v)) boot_us_ = *secs * 1000000;
    }
  }
}

std::optional<ProcessInfo> ProcessRecords::info(uint32_t pid) const {
  if (pid == 0) return std::nullopt;
  std::filesystem::path dir = env_.proc_root / std::to_string(pid);
  auto stat = read_file(dir / "stat", kMaxSmallProcFileBytes);
  if (!stat.ok()) return std::nullopt;
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses,
  // so it ends at the last ")".
  std::string_view s = *stat;
  size_t open = s.find('(');
  size_t close = s.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string comm(s.substr(open + 1, close - open - 1));
  // Fields after the name start at field 3 (state); the start time is 22.
  std::string_view rest = s.substr(close + 1);
  std::optional<uint64_t> start_ticks;
  // The first word after the name raises this to 3, and the twentieth to 22.
  size_t field = 2;
  size_t i = 0;
  while (i < rest.size() && field < 22) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t from = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i == from) break;
    if (++field == 22) start_ticks = number_of(rest.substr(from, i - from));
  }
  if (!start_ticks) return std::nullopt;

  auto status = read_file(dir / "status", kMaxSmallProcFileBytes);
  if (!status.ok()) return std::nullopt;
  // The line lists the real, effective, saved and filesystem ids; number_of takes the first, the
  // real one.
  auto uid_text = line_value(*status, "Uid:");
  if (!uid_text) return std::nullopt;
  auto uid = number_of(*uid_text);
  if (!uid) return std::nullopt;

  ProcessInfo info;
  info.pid = pid;
  if (auto exe = read_link(dir / "exe")) info.path = lossy_utf8(*exe);
  // The kernel keeps 15 bytes of the name; the executable's file name gives
  // the rest when it begins with them.
  if (comm.size() == 15 && info.path) {
    std::string base = std::filesystem::path(*info.path).filename().string();
    if (base.starts_with(comm)) comm = base;
  }
  info.name = lossy_utf8(comm);
  // Multiplying first keeps parts of a second: 250 ticks at 100 per second give 2500000
  // microseconds, where dividing first would give 2000000.
  info.started = boot_us_ + *start_ticks * 1000000 / tick_hz_;
  info.mine = *uid == env_.uid;
  info.system = *uid == 0 || *uid < env_.uid_min;
  return info;
}

const ProcessRecords& system_process_records() {
  // Built on the first call and kept, so a later change to login.defs has no effect until the
  // program restarts.
  static const ProcessRecords records(
      ProcessEnv{"/proc", static_cast<uint32_t>(::getuid()), login_uid_min("/etc/login.defs")});
  return records;
}

}  // namespace tw
