/*
 * Turns raw readings into probe answers with functions that keep no state, so the same input gives
 * the same result. Two of them parse /proc text through a shared field reader that consumes a line
 * from the left; the others compare rectangles, check an idle time or convert a point. Input that
 * cannot be understood gives an empty optional and not a zero, so callers can tell "unknown" from
 * "nothing".
 */
#include "platform/probes/probes.h"

#include <charconv>
#include <cmath>

namespace tw {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads the next unsigned decimal field; false at the end or on a bad field.
bool next_u64(std::string_view& s, uint64_t& out) {
  s = trim(s);
  if (s.empty()) return false;
  size_t end = s.find_first_of(" \t");
  std::string_view field = s.substr(0, end);
  auto r = std::from_chars(field.data(), field.data() + field.size(), out);
  // The number must fill the whole field, so "12x" is refused; so is a value too large for 64
  // bits. The view moves on only after a success.
  if (r.ec != std::errc() || r.ptr != field.data() + field.size()) return false;
  s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  return true;
}

}  // namespace

std::optional<Rect> find_matching_rect(std::span<const Rect> candidates, const Rect& r) {
  for (const auto& c : candidates) {
    // The comparison is strict: widths 1920 and 1920.9 match, 1920 and 1921 do not. The first
    // match in order wins.
    if (std::fabs(c.width - r.width) < 1.0 && std::fabs(c.height - r.height) < 1.0 && std::fabs(c.x - r.x) < 1.0 &&
        std::fabs(c.y - r.y) < 1.0) {
      return c;
    }
  }
  return std::nullopt;
}

std::optional<CpuTicks> parse_proc_stat(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // The separator is part of the test, so the per-processor lines such as "cpu0" are not taken for
  // the total.
  if (line.substr(0, 4) != "cpu " && line.substr(0, 4) != "cpu\t") return std::nullopt;
  line.remove_prefix(4);
  // user nice system idle iowait irq softirq steal (guest time is already in user)
  uint64_t f[8] = {};
  size_t n = 0;
  while (n < 8 && next_u64(line, f[n])) ++n;
  // The first four fields are required; later ones that the kernel does not print stay 0.
  if (n < 4) return std::nullopt;
  // For "cpu 10 0 5 80 5" busy is 15, idle is 85 and the total is 100.
  uint64_t busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
  uint64_t idle = f[3] + f[4];
  return CpuTicks{busy, busy + idle};
}

std::optional<uint64_t> parse_proc_net_dev(std::string_view text,
                                           const std::function<bool(std::string_view)>& is_loopback) {
  // Two header lines, the second naming the columns of both halves.
  size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('\n', first + 1);
  std::string_view header = text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                   : second - first - 1);
  if (header.find("bytes") == std::string_view::npos || header.find('|') == std::string_view::npos) {
    return std::nullopt;
  }
  uint64_t sum = 0;
  std::string_view rest = second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view fields = line.substr(colon + 1);
    uint64_t received = 0;
    // Just the first field after the colon is read, which is the received bytes. A line without a
    // name or number is skipped and the rest still counts.
    if (name.empty() || !next_u64(fields, received)) continue;
    if (is_loopback && is_loopback(name)) continue;
    sum += received;
  }
  return sum;
}

std::optional<double> checked_idle(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  // Negative zero passes the check above and compares equal to 0, so it comes out as plain 0.
  return seconds == 0 ? 0.0 : seconds;
}

// With a height of 1080, y = 100 becomes 980.
Point flip_to_bottom_left(Point p, double primary_height) { return Point{p.x, primary_height - p.y}; }

std::optional<Rect> front_fullscreen(std::span<const StackedWindow> top_first, std::span<const Rect> displays) {
  for (const auto& w : top_first) {
    if (!w.ordinary) continue;
    // An unreadable frame ends the search: the windows below are not in front, so they must not
    // decide.
    if (!w.frame) return std::nullopt;
    return find_matching_rect(displays, *w.frame);
  }
  return std::nullopt;
}

bool any_mirrored(std::span<const MonitorInfo> monitors) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].outputs > 1) return true;
    // Starting at i + 1 compares each pair once and no monitor with itself.
    for (size_t j = i + 1; j < monitors.size(); ++j) {
      if (monitors[i].bounds == monitors[j].bounds) return true;
    }
  }
  return false;
}

}  // namespace tw
