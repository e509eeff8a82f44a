/*
 * Moves the ping's state between JSON text and PingState, and builds the body that is sent.
 * Loading goes from read through parse to load_or_new, which fills in a missing id and start time
 * in memory only; nothing reaches the disk until save. There the state's unsent counts are
 * replaced by the store's live ones, so the store decides what is kept, not the file.
 */
#include "core/usage/ping_state.h"

#include <unistd.h>

#include "core/log.h"
#include "core/state_file.h"

#ifndef TIDEWELL_USAGE_HOST
#define TIDEWELL_USAGE_HOST "usage.tidewell.app"
#endif

namespace tw {

std::string usage_endpoint() { return std::string("https://") + TIDEWELL_USAGE_HOST + "/v2/ping"; }

bool system_entropy(uint8_t* out, size_t n) {
  while (n > 0) {
    // getentropy fails for a request above 256 bytes, so 600 bytes go as 256, 256 and 88.
    size_t step = n < 256 ? n : 256;
    if (::getentropy(out, step) != 0) return false;
    out += step;
    n -= step;
  }
  return true;
}

std::string uuid_v4_text(std::array<uint8_t, 16> b) {
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, so 0xff turns into
  // 0x4f and 0xbf.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

PingState PingState::parse(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const Json& v = *parsed;
  PingState s;
  // Absent and null both leave the field empty and count as success; a negative number, a fraction
  // or a string makes parse give up the whole state.
  auto optional_u64 = [&](const char* name, std::optional<uint64_t>& out) {
    auto it = v.find(name);
    if (it == v.end() || it->is_null()) return true;
    if (!it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
  };
  if (auto it = v.find("id"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    s.id = it->get<std::string>();
  }
  if (!optional_u64("since", s.since) || !optional_u64("last_day", s.last_day)) return {};
  if (auto it = v.find("unsent"); it != v.end()) {
    if (!it->is_object()) return {};
    for (const auto& [k, count] : it->items()) {
      if (!count.is_number_unsigned()) return {};
      s.unsent.emplace(k, count.get<uint64_t>());
    }
  }
  return s;
}

PingState PingState::read(const std::filesystem::path& path) {
  auto text = read_state_file(path);
  if (!text.ok()) return {};
  return parse(*text);
}

PingState PingState::load_or_new(const std::filesystem::path& path, uint64_t now, const Entropy& entropy) {
  PingState s = read(path);
  if (!s.id) {
    std::array<uint8_t, 16> bytes{};
    if (entropy && entropy(bytes.data(), bytes.size())) s.id = uuid_v4_text(bytes);
  }
  // Filled in apart from the id, so a file with an id but no start time keeps its id.
  if (!s.since) s.since = now;
  return s;
}

std::string PingState::to_text() const {
  OrderedJson j;
  j["id"] = id ? OrderedJson(*id) : OrderedJson(nullptr);
  j["since"] = since ? OrderedJson(*since) : OrderedJson(nullptr);
  j["last_day"] = last_day ? OrderedJson(*last_day) : OrderedJson(nullptr);
  OrderedJson counts = OrderedJson::object();
  for (const auto& [k, n] : unsent) counts[k] = n;
  j["unsent"] = std::move(counts);
  return to_json_pretty(j);
}

void PingState::save(const std::filesystem::path& path, PingState state, const UsageStore& store) {
  state.unsent = store.snapshot().counts;
  if (auto saved = write_state_file(path, state.to_text(), "tmp"); !saved.ok()) {
    log_line("telemetry", "could not write " + lossy_utf8(saved.error().path.native()) + ": " + saved.error().detail);
  }
}

Ping Ping::make(std::string id, uint64_t since, uint64_t now, UsageSnapshot snapshot, const PingIdentity& identity) {
  Ping p;
  p.id = std::move(id);
  p.version = identity.version;
  p.os = identity.os;
  p.channel = identity.channel;
  // Both times are cut to whole UTC days before subtracting, so 23:59 to 00:01 counts as 1 day.
  // The comparison keeps the unsigned subtraction from wrapping when the start lies ahead.
  uint64_t today = now / 86400, first = since / 86400;
  p.days = first > today ? 0 : today - first;
  p.counts = std::move(snapshot.counts);
  p.state = std::move(snapshot.dims);
  return p;
}

OrderedJson Ping::to_json() const {
  OrderedJson j;
  j["id"] = id;
  j["version"] = version;
  j["os"] = os;
  j["channel"] = channel;
  j["days"] = days;
  OrderedJson c = OrderedJson::object();
  for (const auto& [k, n] : counts) c[k] = n;
  j["counts"] = std::move(c);
  OrderedJson s = OrderedJson::object();
  for (const auto& [k, v] : state) s[k] = v;
  j["state"] = std::move(s);
  return j;
}

std::string Ping::to_text() const { return to_json_text(to_json()); }

}  // namespace tw
