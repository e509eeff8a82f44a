/*
 * Finds files with equal content among a scanned tree's files and turns the groups into JSON.
 * Candidates pass through three filters, by length, by sample hash and by full hash, and after
 * each one the files whose key nobody shares drop out, so the full reads touch as few files as
 * possible. Parallel tasks write to slots indexed by candidate position, which needs no lock,
 * while the progress counters are atomics that a reporter thread reads. The search stores its
 * groups before it announces the end. Groups refer to tree nodes, so the last two functions check
 * them again against the tree.
 */
#include "modules/disk_usage/duplicate_finder.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include "core/pool/work_pool.h"
#include "core/thread.h"
#include "platform/content/content_hash.h"
#include "platform/disk/disk_paths.h"

namespace tw {

namespace {

constexpr std::string_view kSkippedFolders[] = {"node_modules", ".git", ".Trash", "Library", "AppData",
                                                "$Recycle.Bin"};
// Entries must be in lower case, because the folder's extension is lowered before it is compared
// with them.
constexpr std::string_view kBundleExtensions[] = {"app",           "framework",    "bundle",   "plugin",
                                                  "kext",          "xcarchive",    "photoslibrary",
                                                  "musiclibrary",  "tvlibrary",    "sparsebundle"};

// Takes one path component. Whole names must match exactly, case included, while extensions match
// in any ASCII case: "Trip.PhotosLibrary" gives "photoslibrary" and is skipped, but a folder
// called just "app" has no dot and is not.
bool skipped_folder(std::string_view name) {
  if (std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders)) {
    return true;
  }
  // The Trash folders of other volumes (".Trash-1000").
  if (name.starts_with(".Trash-")) return true;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(std::begin(kBundleExtensions), std::end(kBundleExtensions), ext) != std::end(kBundleExtensions);
}

// Runs `body(i)` for every i below n on the shared pool, one file per task.
template <class F>
void for_each_file(size_t n, F&& body) {
  if (n == 0) return;
  // Grain size 1 with the simple partitioner splits the range down to single files, so a huge file
  // does not hold back others in its chunk. Bodies run concurrently and in no fixed order, so they
  // may write only to their own slot or to atomics.
  WorkPool::shared().run([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n, 1),
        [&](const tbb::blocked_range<size_t>& r) {
          for (size_t i = r.begin(); i != r.end(); ++i) body(i);
        },
        tbb::simple_partitioner());
  });
}

// What two files must share to stay in the search. The length pass leaves the digest at its
// default, so there the length alone decides.
struct Key {
  uint64_t length = 0;
  Digest digest{};
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t head;
    std::memcpy(&head, k.digest.data(), sizeof head);
    // The length is mixed in because digests are all equal during the length pass; without it
    // every key would land in one bucket.
    return static_cast<size_t>(head ^ (k.length * 0x9E3779B97F4A7C15ull));
  }
};

// The positions whose key is shared with at least one other, in order.
std::vector<size_t> shared_keys(const std::vector<size_t>& positions, const std::vector<std::optional<Key>>& keys) {
  // Counts first, then filters, so the input order survives. Positions with an empty key are
  // ignored: keys A, B, A, none give positions 0 and 2.
  std::unordered_map<Key, uint32_t, KeyHash> count;
  count.reserve(positions.size());
  for (size_t p : positions) {
    if (keys[p]) ++count[*keys[p]];
  }
  std::vector<size_t> out;
  for (size_t p : positions) {
    if (keys[p] && count[*keys[p]] > 1) out.push_back(p);
  }
  return out;
}

}  // namespace

Json DuplicatesProgress::to_json() const {
  Json j = Json::object();
  j["bytes_done"] = bytes_done.load();
  j["bytes_total"] = bytes_total.load();
  j["files_done"] = files_done.load();
  j["files_total"] = files_total.load();
  j["stage"] = hashing.load() ? "hashing" : "sampling";
  return j;
}

// Counts the separate copies on disk: members with the same clone id are one unit, a member
// without an id is its own. With size 100 and ids 7, 7, none there are 2 units, so 100 is wasted.
// The test for fewer than two units also keeps an empty group from wrapping below zero.
uint64_t group_wasted(std::span<const DuplicateMember> members, uint64_t size) {
  uint64_t units = 0;
  std::vector<uint64_t> clones;
  for (const auto& m : members) {
    if (!m.clone_id) {
      ++units;
    } else if (std::find(clones.begin(), clones.end(), *m.clone_id) == clones.end()) {
      clones.push_back(*m.clone_id);
      ++units;
    }
  }
  return units < 2 ? 0 : size * (units - 1);
}

// Below the home folder only the components after it are tested and is_protected is not asked, so
// a home that itself lies under a skipped name does not rule out its files. Elsewhere the whole
// path is tested and is_protected has its say.
bool is_duplicate_candidate(std::string_view path, const std::optional<std::string>& home,
                            const std::function<bool(std::string_view)>& is_protected) {
  auto parts = path_components(path);
  size_t first = 0;
  bool inside_home = false;
  if (home && !home->empty()) {
    auto h = path_components(*home);
    if (!h.empty() && parts.size() > h.size() && std::equal(h.begin(), h.end(), parts.begin())) {
      inside_home = true;
      first = h.size();
    }
  }
  if (parts.size() <= first) return false;
  // The folders that hold the file; its own name is not tested.
  for (size_t i = first; i + 1 < parts.size(); ++i) {
    if (skipped_folder(parts[i])) return false;
  }
  // The user's own Trash on this desktop: ~/.local/share/Trash.
  if (inside_home && parts.size() > first + 3 && parts[first] == ".local" && parts[first + 1] == "share" &&
      parts[first + 2] == "Trash") {
    return false;
  }
  if (!inside_home && is_protected && is_protected(path)) return false;
  return true;
}

// The node id travels with the path so that results can later be matched to the tree. The order of
// tree.files() becomes the candidate order, which decides ties and member order in the result.
std::vector<DuplicateCandidate> duplicate_candidates(const ScanTree& tree, const std::optional<std::string>& home,
                                                     const std::function<bool(std::string_view)>& is_protected) {
  std::vector<DuplicateCandidate> out;
  for (const auto& [id, size] : tree.files()) {
    auto path = tree.path_of(id);
    if (!path || !is_duplicate_candidate(*path, home, is_protected)) continue;
    out.push_back({std::move(*path), size, id});
  }
  return out;
}

// Returns nullopt only when cancelled; a search that finds nothing returns an empty vector. Blocks
// until the passes are over.
std::optional<std::vector<DuplicateGroup>> find_duplicate_groups(std::vector<DuplicateCandidate> candidates,
                                                                 DuplicatesProgress& progress,
                                                                 const std::atomic<bool>& cancel) {
  const size_t n = candidates.size();
  // One slot per candidate, kept at the same index through all passes. An empty slot means the
  // file is out.
  std::vector<std::optional<Key>> keys(n);

  // Lengths, read afresh: a file that vanished or is no longer a regular file
  // (a link or a FIFO swapped in) drops out here, uncounted.
  std::vector<uint64_t> length(n, 0);
  for_each_file(n, [&](size_t i) {
    if (cancel.load(std::memory_order_relaxed)) return;
    auto st = file_state(candidates[i].path);
    if (st && st->regular) {
      length[i] = st->length;
      keys[i] = Key{st->length, {}};
    }
  });
  // Tasks that saw the flag left their slots unfilled, so the keys are incomplete and must not be
  // grouped.
  if (cancel.load()) return std::nullopt;
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  std::vector<size_t> live = shared_keys(all, keys);

  // Sampling.
  progress.hashing = false;
  progress.files_done = 0;
  progress.bytes_done = 0;
  progress.bytes_total = 0;
  progress.files_total = live.size();
  for_each_file(live.size(), [&](size_t k) {
    const size_t i = live[k];
    if (cancel.load(std::memory_order_relaxed)) {
      // The key from the length pass must go, or an unsampled file could still match others by
      // length alone.
      keys[i].reset();
      return;
    }
    auto sample = hash_file_sample(candidates[i].path, length[i]);
    // A file that cannot be sampled drops out. The length stays in the key, so equal samples count
    // only between files of equal length.
    keys[i] = sample ? std::optional<Key>(Key{length[i], *sample}) : std::nullopt;
    progress.files_done.fetch_add(1, std::memory_order_relaxed);
  });
  if (cancel.load()) return std::nullopt;
  live = shared_keys(live, keys);

  // Hashing.
  uint64_t bytes = 0;
  // Only files still sharing a sample key are read in full, so the total covers just these: three
  // survivors of 10, 10 and 40 bytes give 60.
  for (size_t i : live) bytes += length[i];
  progress.hashing = true;
  progress.files_done = 0;
  progress.files_total = live.size();
  progress.bytes_done = 0;
  progress.bytes_total = bytes;
  std::vector<std::optional<uint64_t>> clone(n);
  for_each_file(live.size(), [&](size_t k) {
    const size_t i = live[k];
    auto full = hash_file_full(candidates[i].path, length[i], cancel, progress.bytes_done);
    if (full) {
      keys[i] = Key{length[i], full->digest};
      clone[i] = full->clone_id;
    } else {
      // Otherwise the sample key would remain and pass for a full match in the grouping below.
      keys[i].reset();
    }
    progress.files_done.fetch_add(1, std::memory_order_relaxed);
  });
  if (cancel.load()) return std::nullopt;
  live = shared_keys(live, keys);

  // Groups in order of their first member; members in candidate order.
  std::vector<DuplicateGroup> groups;
  std::unordered_map<Key, size_t, KeyHash> group_of;
  for (size_t i : live) {
    // The size before the insert is the index the new group will get. Keys A, B, A, B open groups
    // 0 and 1, then the last two join them.
    auto [it, fresh] = group_of.emplace(*keys[i], groups.size());
    if (fresh) groups.push_back(DuplicateGroup{{}, length[i]});
    groups[it->second].members.push_back({clone[i], candidates[i].node});
  }
  std::vector<std::pair<uint64_t, size_t>> ranked;  // (wasted, index)
  ranked.reserve(groups.size());
  // Ranks by index, so the waste is computed once per group and the groups move only at the end.
  for (size_t g = 0; g < groups.size(); ++g) ranked.emplace_back(group_wasted(groups[g].members, groups[g].size), g);
  // Most waste first, then larger files; the stable sort leaves remaining ties in order of first
  // member. A group made only of clones of one file wastes 0 and sinks to the end.
  std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return groups[a.second].size > groups[b.second].size;
  });
  std::vector<DuplicateGroup> out;
  out.reserve(groups.size());
  for (const auto& [wasted, g] : ranked) out.push_back(std::move(groups[g]));
  return out;
}

void duplicate_search(std::vector<DuplicateCandidate> candidates, DuplicatesProgress& progress,
                      const std::atomic<bool>& cancel, const DuplicateSearchHooks& hooks) {
  std::optional<std::vector<DuplicateGroup>> groups;
  {
    // Progress every 250 ms while the passes run; without its thread the
    // search still runs and reports at the end.
    Worker reporter;
    (void)start_periodic(reporter, "duplicates-progress", std::chrono::milliseconds(250),
                         [&] { hooks.emit("duplicates_progress", progress.to_json()); });
    groups = find_duplicate_groups(std::move(candidates), progress, cancel);
    reporter.stop();
  }
  hooks.emit("duplicates_progress", progress.to_json());
  // The flag is read again because a cancel may arrive after the last check inside the search. The
  // closing progress event above is sent even then.
  if (!groups || cancel.load()) return;
  // Storing comes before the finished event, so whoever reacts to the event finds the result in
  // place. If the hook declines the groups, no finished event is sent.
  if (!hooks.store(std::move(*groups))) return;
  // Asks glibc to give freed heap memory back to the system after the search's large temporary
  // vectors.
  malloc_trim(0);
  hooks.emit("duplicates_finished", Json::object());
}

// Drops members that have left the tree, then groups with fewer than two left, since one file is
// no duplicate. The order of the groups is kept.
std::vector<DuplicateGroup> live_groups(std::vector<DuplicateGroup> groups, const ScanTree& tree) {
  std::vector<DuplicateGroup> out;
  for (auto& g : groups) {
    std::erase_if(g.members, [&](const DuplicateMember& m) { return !tree.is_live(m.node); });
    if (g.members.size() >= 2) out.push_back(std::move(g));
  }
  return out;
}

// Works on a filtered copy of the members, leaving the stored groups untouched, and computes the
// waste from the live ones: a pair that lost one file is left out entirely.
Json duplicates_done_payload(std::span<const DuplicateGroup> groups, const ScanTree& tree,
                             const std::function<Json(NodeId)>& entry) {
  Json listed = Json::array();
  uint64_t total_groups = 0, total_wasted = 0;
  std::vector<DuplicateMember> members;
  for (const auto& g : groups) {
    members.clear();
    for (const auto& m : g.members) {
      if (tree.is_live(m.node)) members.push_back(m);
    }
    if (members.size() < 2) continue;
    const uint64_t wasted = group_wasted(members, g.size);
    ++total_groups;
    total_wasted += wasted;
    // Continues rather than breaks, so the totals still cover the groups beyond the listing limit.
    if (listed.size() >= DUPLICATE_GROUPS_LISTED) continue;
    Json files = Json::array();
    for (const auto& m : members) {
      // The count includes the member itself, hence more than 1. Ids 7, 7, none give true, true,
      // false.
      bool shares = m.clone_id && std::count_if(members.begin(), members.end(), [&](const DuplicateMember& o) {
                                    return o.clone_id == m.clone_id;
                                  }) > 1;
      Json e = entry(m.node);
      e["shares_storage"] = shares;
      files.push_back(std::move(e));
    }
    Json group = Json::object();
    group["files"] = std::move(files);
    group["length"] = g.size;
    group["wasted"] = wasted;
    listed.push_back(std::move(group));
  }
  Json out = Json::object();
  out["groups"] = std::move(listed);
  out["state"] = "done";
  out["total_groups"] = total_groups;
  out["total_wasted"] = total_wasted;
  return out;
}

}  // namespace tw
