// Comparing a saved snapshot with the finished scan: which large folders grew
// or shrank by at least 100,000,000 bytes, the twenty largest changes of
// each, with a folder left out when a subfolder explains most of its change.
// Also the listing payload of saved snapshots and their deletion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "modules/disk_usage/tree/scan_tree.h"
#include "modules/disk_usage/snapshot.h"

namespace tw {

inline constexpr uint64_t SNAPSHOT_CHANGE_MIN = 100000000;
inline constexpr size_t SNAPSHOT_ROWS_MAX = 20;
// A folder is dropped when a folder inside it changed by at least this share
// of its own change.
inline constexpr double SNAPSHOT_NESTED_SHARE = 0.7;

struct ChangeRow {
  std::string path;  // relative to the scan root, as in a snapshot's dirs
  uint64_t before = 0;
  uint64_t after = 0;
};

struct CompareResult {
  std::vector<ChangeRow> grew;
  std::vector<ChangeRow> shrank;
  int64_t taken_at = 0;       // the old snapshot's
  uint64_t total_before = 0;  // the old snapshot's total
  uint64_t total_after = 0;   // the current scan's total
};

// [{id, taken_at, total_size}] in list order.
Json snapshots_payload(const std::vector<SnapshotEntry>& entries);

// `current` is the finished scan's own snapshot; a folder the old snapshot
// lists but the current one does not takes its size from the tree, or 0.
CompareResult compare_with_snapshot(const Snapshot& current, const Snapshot& old, const ScanTree& tree);

// {grew, shrank, taken_at, total_after, total_before}; rows {after, before, path}.
Json compare_payload(const CompareResult& result);

// Deletes every file of the folder whose name ends in ".json" (temporary
// ".json.tmp" files stay, folders are never removed); returns how many went.
uint64_t clear_snapshot_files(const std::filesystem::path& folder);

}  // namespace tw
