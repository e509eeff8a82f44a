// The duplicate finder: files with identical contents among the files of a
// finished scan. It only lists; it never moves or deletes anything.
//
// The candidates narrow in passes, each reading less than the next:
//   1. files of equal length (read afresh without following links: regular
//      files only, grouped by st_size, so sparse or cloned twins whose
//      allocated sizes differ still meet);
//   2. "sampling": BLAKE3 over the length and the first and last 64 KiB;
//   3. "hashing": BLAKE3 over the whole file, for files whose samples matched.
// Both hashing stages run on the shared work pool. Each group records which
// members are clones sharing storage, so wasted bytes count shared storage once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "modules/disk_usage/tree/scan_tree.h"

namespace tw {

struct DuplicateCandidate {
  std::string path;
  uint64_t size = 0;  // in the scan tree
  NodeId node = 0;
};

// The counters of one search, shared with its workers and its reporter.
struct DuplicatesProgress {
  std::atomic<uint64_t> files_done{0};
  std::atomic<uint64_t> files_total{0};
  std::atomic<uint64_t> bytes_done{0};   // stage "hashing" only
  std::atomic<uint64_t> bytes_total{0};  // stage "hashing" only
  std::atomic<bool> hashing{false};

  // {bytes_done, bytes_total, files_done, files_total, stage}
  Json to_json() const;
};

struct DuplicateMember {
  std::optional<uint64_t> clone_id;  // none: shares storage with no one (or unknown)
  NodeId node = 0;
};

struct DuplicateGroup {
  std::vector<DuplicateMember> members;
  uint64_t size = 0;  // each member's length, as read during the search
};

// size × (storage units − 1), where members with one clone id are one unit.
uint64_t group_wasted(std::span<const DuplicateMember> members, uint64_t size);

// Whether a file at `path` may take part: not inside a development, trash or
// application-data folder, nor inside a bundle-like folder (".app",
// ".photoslibrary"...), and, outside the home folder, not a protected path.
// Only the folders holding the file are tested, never its own name.
bool is_duplicate_candidate(std::string_view path, const std::optional<std::string>& home,
                            const std::function<bool(std::string_view)>& is_protected);

// The candidates among the tree's files, in the tree's file order.
std::vector<DuplicateCandidate> duplicate_candidates(const ScanTree& tree, const std::optional<std::string>& home,
                                                     const std::function<bool(std::string_view)>& is_protected);

// The passes. Groups come largest waste first (then largest size); members
// keep the candidates' order. None when `cancel` was set.
std::optional<std::vector<DuplicateGroup>> find_duplicate_groups(std::vector<DuplicateCandidate> candidates,
                                                                 DuplicatesProgress& progress,
                                                                 const std::atomic<bool>& cancel);

// What one search thread reports to and stores in its module.
struct DuplicateSearchHooks {
  // Sends a module event ("duplicates_progress", "duplicates_finished").
  std::function<void(std::string, Json)> emit;
  // Stores a result; false when the slot no longer belongs to this search.
  std::function<bool(std::vector<DuplicateGroup>)> store;
};

// The body of the thread "duplicates": reports progress every 250 ms and once
// more at the end, runs the passes, and, unless cancelled, stores the result,
// gives free memory back to the system and emits "duplicates_finished" {}.
void duplicate_search(std::vector<DuplicateCandidate> candidates, DuplicatesProgress& progress,
                      const std::atomic<bool>& cancel, const DuplicateSearchHooks& hooks);

// The groups that still have two live members in the tree, live members only.
std::vector<DuplicateGroup> live_groups(std::vector<DuplicateGroup> groups, const ScanTree& tree);

inline constexpr size_t DUPLICATE_GROUPS_LISTED = 300;

// {groups, state: "done", total_groups, total_wasted} against the current
// tree: members no longer live are dropped, groups left with one are skipped,
// at most 300 are listed. `entry` gives a member's file entry.
Json duplicates_done_payload(std::span<const DuplicateGroup> groups, const ScanTree& tree,
                             const std::function<Json(NodeId)>& entry);

}  // namespace tw
