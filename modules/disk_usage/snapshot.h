// Snapshots: the sizes of the large folders of one scan, kept as small JSON
// files in the data folder's "snapshots" folder, so a later scan of the same
// place can show what grew or shrank. A file is named after its id, the target
// id, "-" and the scan's time in seconds ("home-1718000000.json"); ids hold
// only ASCII letters, digits, "-" and "_", so no id can name a path elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/disk_usage/tree/scan_tree.h"

namespace tw {

inline constexpr uint32_t SNAPSHOT_DEPTH = 8;
inline constexpr size_t SNAPSHOT_DIRS_MAX = 5000;

struct Snapshot {
  uint32_t version = 1;
  std::string target;
  int64_t taken_at = 0;
  uint64_t total_size = 0;
  // Folder path relative to the scan root (as text) -> bytes.
  std::map<std::string, uint64_t> dirs;

  // The folders of at least 20,000,000 bytes, 8 levels deep, at most the
  // 5000 largest; names that are not UTF-8 are written with U+FFFD.
  static Snapshot of_scan(const ScanTree& tree, std::string target, int64_t taken_at);

  bool operator==(const Snapshot&) const = default;
};

struct SnapshotEntry {
  std::string id;
  int64_t taken_at = 0;
  uint64_t total_size = 0;
};

// The compact file text, keys in the order version, target, taken_at,
// total_size, dirs.
std::string snapshot_text(const Snapshot& snapshot);
// Strict: all five keys, no key twice, nothing after the object, version 1.
std::optional<Snapshot> parse_snapshot(std::string_view text);

// folder/id.json, or none for an empty id or one with other characters.
std::optional<std::filesystem::path> snapshot_file_path(const std::filesystem::path& folder, std::string_view id);
// Saves and prunes the same target's older files beyond max(keep, 1).
// Returns the id, or none when anything before the prune failed (silently).
std::optional<std::string> save_snapshot(const std::filesystem::path& folder, const Snapshot& snapshot, uint64_t keep);
// The target's snapshots, newest first (stable for equal times).
std::vector<SnapshotEntry> list_snapshots(const std::filesystem::path& folder, std::string_view target);
std::optional<Snapshot> load_snapshot(const std::filesystem::path& folder, std::string_view id);

}  // namespace tw
