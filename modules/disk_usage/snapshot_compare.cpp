/*
 * Works out which folders grew or shrank between an older snapshot and the current scan, and
 * shapes that and the snapshot list as JSON. compare_with_snapshot gathers the changes in each
 * direction, and rank_rows thins each list to the rows that say most. The path order of the
 * snapshots' maps carries through to rank_rows, whose binary search depends on it. Apart from
 * that, clear_snapshot_files deletes the stored files.
 */
#include "modules/disk_usage/snapshot_compare.h"

#include <unistd.h>

#include <algorithm>

#include "core/message.h"

namespace tw {

namespace {

// Drops rows that a row inside them mostly explains, sorts by change
// (largest first, path order among equals) and keeps the first twenty.
// `rows` comes in path order; `change` gives a row's change.
template <class Change>
std::vector<ChangeRow> rank_rows(std::vector<ChangeRow> rows, Change change) {
  // Rows are marked, not erased, during the search: the paths stay sorted, and a dropped row can
  // still explain the folders above it.
  std::vector<bool> keep(rows.size(), true);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Paths inside rows[i] sort after rows[i].path + "/" and before
    // rows[i].path + "0" ("0" follows "/" in byte order).
    const std::string inside = rows[i].path + "/";
    const double own = static_cast<double>(change(rows[i]));
    auto it = std::lower_bound(rows.begin(), rows.end(), inside,
                               [](const ChangeRow& r, const std::string& p) { return r.path < p; });
    for (; it != rows.end() && it->path.starts_with(inside); ++it) {
      // One row at any depth below is enough. The changes of several rows are not added up, so a
      // folder whose change is spread thinly over many subfolders keeps its row.
      if (static_cast<double>(change(*it)) >= SNAPSHOT_NESTED_SHARE * own) {
        keep[i] = false;
        break;
      }
    }
  }
  std::vector<ChangeRow> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (keep[i]) out.push_back(std::move(rows[i]));
  }
  std::stable_sort(out.begin(), out.end(), [&](const ChangeRow& a, const ChangeRow& b) { return change(a) > change(b); });
  if (out.size() > SNAPSHOT_ROWS_MAX) out.resize(SNAPSHOT_ROWS_MAX);
  return out;
}

Json row_json(const ChangeRow& r) {
  Json j = Json::object();
  j["after"] = r.after;
  j["before"] = r.before;
  j["path"] = r.path;
  return j;
}

}  // namespace

Json snapshots_payload(const std::vector<SnapshotEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) {
    Json j = Json::object();
    j["id"] = e.id;
    j["taken_at"] = e.taken_at;
    j["total_size"] = e.total_size;
    out.push_back(std::move(j));
  }
  return out;
}

CompareResult compare_with_snapshot(const Snapshot& current, const Snapshot& old, const ScanTree& tree) {
  CompareResult r;
  r.taken_at = old.taken_at;
  r.total_before = old.total_size;
  r.total_after = current.total_size;

  std::vector<ChangeRow> grew;
  for (const auto& [path, after] : current.dirs) {
    auto it = old.dirs.find(path);
    // A path absent from the old snapshot counts from 0, whether the folder is new or was too
    // small to be recorded.
    uint64_t before = it == old.dirs.end() ? 0 : it->second;
    // The comparison comes first because the sizes are unsigned: the difference would wrap to a
    // huge number for a folder that shrank.
    if (after >= before && after - before >= SNAPSHOT_CHANGE_MIN) grew.push_back({path, before, after});
  }
  std::vector<ChangeRow> shrank;
  for (const auto& [path, before] : old.dirs) {
    // Absence from the current snapshot does not mean the folder is gone. One that fell from 50 MB
    // to 15 MB is below the 20 MB limit, so the tree is asked and gives 15,000,000; 0 stays when
    // the tree does not find it either.
    uint64_t after = 0;
    if (auto it = current.dirs.find(path); it != current.dirs.end()) {
      after = it->second;
    } else if (auto id = tree.find_path(path)) {
      after = tree.size(*id);
    }
    if (before >= after && before - after >= SNAPSHOT_CHANGE_MIN) shrank.push_back({path, before, after});
  }
  r.grew = rank_rows(std::move(grew), [](const ChangeRow& x) { return x.after - x.before; });
  r.shrank = rank_rows(std::move(shrank), [](const ChangeRow& x) { return x.before - x.after; });
  return r;
}

Json compare_payload(const CompareResult& result) {
  Json grew = Json::array(), shrank = Json::array();
  for (const auto& r : result.grew) grew.push_back(row_json(r));
  for (const auto& r : result.shrank) shrank.push_back(row_json(r));
  Json j = Json::object();
  j["grew"] = std::move(grew);
  j["shrank"] = std::move(shrank);
  j["taken_at"] = result.taken_at;
  j["total_after"] = result.total_after;
  j["total_before"] = result.total_before;
  return j;
}

uint64_t clear_snapshot_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  // Names are collected before deleting, so the folder does not change while it is being listed.
  std::vector<std::filesystem::path> doomed;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = lossy_utf8(it->path().filename().native());
    if (name.ends_with(".json")) doomed.push_back(it->path());
  }
  uint64_t deleted = 0;
  // unlink: a folder named like a snapshot is never removed, a link goes
  // without touching what it points to.
  for (const auto& p : doomed) {
    // A file that cannot be deleted is left out of the count and does not stop the rest.
    if (::unlink(p.c_str()) == 0) ++deleted;
  }
  return deleted;
}

}  // namespace tw
