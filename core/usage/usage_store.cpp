/*
 * Keeps named counts and dimensions in memory behind one mutex. Switching on merges the unsent
 * counts of the ping file into the live ones; snapshot then hands out copies, and subtract_sent
 * takes off what an accepted ping carried. The free functions at the end act on the one global
 * store.
 */
#include "core/usage/usage_store.h"

#include <cerrno>
#include <limits>
#include <unistd.h>

#include "core/usage/ping_state.h"

namespace tw {

namespace {

bool key_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

// "pet.minutes" passes with two segments; "pet" fails for having only one, "pet..minutes" for an
// empty one and "Disk.Usage" for its capitals.
bool usage_valid_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  int segments = 1;
  size_t segment_len = 0;
  for (char c : key) {
    if (c == '.') {
      if (segment_len == 0) return false;
      ++segments;
      segment_len = 0;
    } else if (key_byte(c)) {
      ++segment_len;
    } else {
      return false;
    }
  }
  // The loop tests a segment's length only at the dot that closes it, so the last segment is
  // tested here.
  return segment_len > 0 && segments >= 2 && segments <= 4;
}

bool usage_valid_dimension(std::string_view key, std::string_view value) {
  if (!usage_valid_key(key) || value.empty() || value.size() > 40) return false;
  for (char c : value) {
    if (!key_byte(c) && c != '.' && c != '-') return false;
  }
  return true;
}

UsageStore& UsageStore::global() {
  static UsageStore store;
  return store;
}

// The caller must hold mutex_.
void UsageStore::add_locked(std::string_view key, uint64_t n) {
  auto it = counts_.find(key);
  if (it == counts_.end()) {
    // A full table refuses new keys only; known ones go on counting.
    if (counts_.size() >= kMaxKeys) return;
    counts_.emplace(std::string(key), n);
    return;
  }
  // Stops at the maximum instead of wrapping: with room for 5, adding 9 adds 5.
  uint64_t room = std::numeric_limits<uint64_t>::max() - it->second;
  it->second += n > room ? room : n;
}

void UsageStore::count(std::string_view key, uint64_t n) {
  if (n == 0 || !usage_valid_key(key)) return;
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  add_locked(key, n);
}

void UsageStore::set_dimensions(const std::map<std::string, std::string>& dims) {
  UsageDims valid;
  for (const auto& [k, v] : dims) {
    if (usage_valid_dimension(k, v)) valid.emplace(k, v);
  }
  std::lock_guard lock(mutex_);
  dims_ = std::move(valid);
}

UsageSnapshot UsageStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return UsageSnapshot{counts_, dims_};
}

bool UsageStore::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void UsageStore::set_enabled(bool on, const std::filesystem::path& ping_file) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    bool was = enabled_;
    enabled_ = on;
    if (!on) {
      counts_.clear();
      dims_.clear();
    }
    if (on && was) return;  // merging again would count the stored counts twice
    generation = ++generation_;
  }
  if (!on) {
    ::unlink(ping_file.c_str());  // usually there is none; nothing to report
    return;
  }
  // The file is read without the lock; a switch in between makes it stale.
  PingState stored = PingState::read(ping_file);
  std::lock_guard lock(mutex_);
  // Testing enabled_ alone would miss a switch off and on again during the read. The number has
  // then moved on, say from 3 to 5, and the later call does the merging.
  if (!enabled_ || generation != generation_) return;
  for (const auto& [k, v] : stored.unsent) {
    if (v != 0 && usage_valid_key(k)) add_locked(k, v);
  }
}

void UsageStore::subtract_sent(const UsageCounts& sent) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, amount] : sent) {
    auto it = counts_.find(k);
    if (it == counts_.end()) continue;
    // A count that reaches zero is erased, which frees its place under kMaxKeys. The comparison
    // also covers a count now smaller than the amount sent, as after a switch off during the
    // request, where subtracting would wrap.
    if (amount >= it->second) {
      counts_.erase(it);
    } else {
      it->second -= amount;
    }
  }
}

void usage_count(std::string_view key, uint64_t n) { UsageStore::global().count(key, n); }
void usage_set_dimensions(const std::map<std::string, std::string>& dims) { UsageStore::global().set_dimensions(dims); }
UsageSnapshot usage_snapshot() { return UsageStore::global().snapshot(); }
void usage_set_enabled(bool on, const std::filesystem::path& ping_file) {
  UsageStore::global().set_enabled(on, ping_file);
}

}  // namespace tw
