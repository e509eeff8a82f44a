// The daily usage ping's own state ("ping.json": the installation's random
// id, when it was made, the day of the last accepted ping and the counts not
// yet sent) and the body that is sent.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/usage/usage_store.h"

namespace tw {

inline constexpr const char* kPingFile = "ping.json";
// The preview's id before any has been made: zero but for the version-4 and
// variant digits.
inline constexpr const char* kPlaceholderPingId = "00000000-0000-4000-8000-000000000000";

// "https://" + the usage host (a setting of the build) + "/v2/ping".
std::string usage_endpoint();

// Fills the buffer with random bytes; false when the source fails.
using Entropy = std::function<bool(uint8_t* out, size_t n)>;
// getentropy, in requests of at most 256 bytes.
bool system_entropy(uint8_t* out, size_t n);

// The 36-character lower-case text of a version-4 UUID made from 16 bytes
// (version and variant bits set here).
std::string uuid_v4_text(std::array<uint8_t, 16> bytes);

struct PingState {
  std::optional<std::string> id;
  std::optional<uint64_t> since;     // Unix seconds when the state was made
  std::optional<uint64_t> last_day;  // Unix day of the last accepted ping
  UsageCounts unsent;

  // Any problem (no file, not JSON, a wrong type, a key twice) gives the
  // empty state.
  static PingState read(const std::filesystem::path& path);
  static PingState parse(std::string_view text);
  // read, completed with a new id (none if the entropy fails) and since = now.
  static PingState load_or_new(const std::filesystem::path& path, uint64_t now,
                               const Entropy& entropy = system_entropy);
  // Stores the store's current counts as unsent and writes the file through
  // "ping.tmp"; every failure is ignored.
  static void save(const std::filesystem::path& path, PingState state,
                   const UsageStore& store = UsageStore::global());

  // Two-space indented JSON, members in field order, no final line feed.
  std::string to_text() const;
  bool operator==(const PingState&) const = default;
};

// What identifies the build in a ping.
struct PingIdentity {
  std::string version;
  std::string channel;
  std::string os;  // the OS tag
};

struct Ping {
  std::string id;
  std::string version;
  std::string os;
  std::string channel;
  uint64_t days = 0;  // whole Unix days from since to now; 0 when since lies ahead
  UsageCounts counts;
  UsageDims state;

  static Ping make(std::string id, uint64_t since, uint64_t now, UsageSnapshot snapshot,
                   const PingIdentity& identity);
  // Members in the order above (the body that is sent).
  OrderedJson to_json() const;
  // Compact text of to_json.
  std::string to_text() const;
};

}  // namespace tw
