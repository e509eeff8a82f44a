// The process-wide usage counters. They count only while the user has
// switched the daily usage ping on; otherwise a call changes nothing. Besides
// the counts (at most 300 keys, saturating) the store keeps a snapshot of the
// user's settings as "dimensions". Counts live in memory; the ping keeps them
// across a restart in its state file. Any thread may call; nothing fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tw {

using UsageCounts = std::map<std::string, uint64_t, std::less<>>;
using UsageDims = std::map<std::string, std::string, std::less<>>;

struct UsageSnapshot {
  UsageCounts counts;
  UsageDims dims;
};

// At most 64 bytes; 2 to 4 non-empty segments joined by "."; each byte of a
// segment in [a-z0-9_].
bool usage_valid_key(std::string_view key);
// A valid key, and a value of 1 to 40 bytes in [a-z0-9._-].
bool usage_valid_dimension(std::string_view key, std::string_view value);

class UsageStore {
 public:
  static constexpr size_t kMaxKeys = 300;

  // The one store of the process.
  static UsageStore& global();

  // Adds n to the key's count while counting is on. An invalid key never
  // takes the lock; a new key beyond 300 is dropped; the sum saturates.
  void count(std::string_view key, uint64_t n);
  // Replaces the dimensions by the valid pairs of `dims`, on or off.
  void set_dimensions(const std::map<std::string, std::string>& dims);
  UsageSnapshot snapshot() const;
  bool enabled() const;

  // Off: empties counts and dimensions and deletes `ping_file`. On, coming
  // from off: adds the unsent counts stored in `ping_file` to the live ones
  // (by the rules of count). On while already on changes nothing.
  void set_enabled(bool on, const std::filesystem::path& ping_file);

  // After a successful ping: takes the sent amounts off the live counts,
  // removing a key whose live count is not above what was sent, so counts
  // made while the ping was on its way stay.
  void subtract_sent(const UsageCounts& sent);

 private:
  void add_locked(std::string_view key, uint64_t n);

  mutable std::mutex mutex_;
  bool enabled_ = false;
  uint64_t generation_ = 0;  // bumped by every switch, so a late merge knows it is stale
  UsageCounts counts_;
  UsageDims dims_;
};

// The global store's operations, for callers that count.
void usage_count(std::string_view key, uint64_t n = 1);
void usage_set_dimensions(const std::map<std::string, std::string>& dims);
UsageSnapshot usage_snapshot();
// The caller names the ping's state file ("ping.json" in the data folder in
// the app), so the core never asks where the data folder is.
void usage_set_enabled(bool on, const std::filesystem::path& ping_file);

}  // namespace tw
