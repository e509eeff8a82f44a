/*
 * Turns a scan's tree into a compact record of its large folders, and writes, reads, lists and
 * prunes those records as JSON files. The id links the parts: save_snapshot builds it from target
 * and time, snapshot_file_path checks it before it becomes a path, and list_snapshots takes the
 * time back out of the file name. Reading is all or nothing, so a damaged file yields no snapshot
 * rather than a partial one.
 */
#include "modules/disk_usage/snapshot.h"

#include <algorithm>
#include <limits>

#include "core/json.h"
#include "core/message.h"
#include "core/state_file.h"

namespace tw {

Snapshot Snapshot::of_scan(const ScanTree& tree, std::string target, int64_t taken_at) {
  Snapshot s;
  s.target = std::move(target);
  s.taken_at = taken_at;
  // Node 0 is the root, so an empty tree has no size to ask for; the snapshot keeps a total of 0
  // and no folders.
  if (tree.node_count() == 0) return s;
  s.total_size = tree.size(0);
  auto dirs = tree.large_dirs(0, SNAPSHOT_DEPTH);
  if (dirs.size() > SNAPSHOT_DIRS_MAX) {
    // Sorting is needed just to choose what the cap cuts off, since the map orders the rest by
    // path. Being stable, it keeps equal sizes at the cut in the order large_dirs gave them.
    std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    dirs.resize(SNAPSHOT_DIRS_MAX);
  }
  // Two names that differ only in bytes that are not UTF-8 read the same as
  // text; the first (the larger) keeps the key.
  for (auto& [path, size] : dirs) s.dirs.emplace(lossy_utf8(path), size);
  return s;
}

std::string snapshot_text(const Snapshot& snapshot) {
  OrderedJson j = OrderedJson::object();
  j["version"] = snapshot.version;
  j["target"] = snapshot.target;
  j["taken_at"] = snapshot.taken_at;
  j["total_size"] = snapshot.total_size;
  OrderedJson dirs = OrderedJson::object();
  for (const auto& [path, size] : snapshot.dirs) dirs[path] = size;  // std::map: byte order
  j["dirs"] = std::move(dirs);
  return to_json_text(j);
}

namespace {

std::optional<uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<int64_t> as_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    // Above this limit the conversion to a signed number would turn a huge time into a negative
    // one.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The time of a file name "<target>-<digits>": digits only, no sign, within
// a signed 64-bit number.
std::optional<int64_t> name_time(std::string_view id, std::string_view target) {
  // The rest after "<target>-" must be digits, so for the target "home" the id "home-usb-17" is
  // refused ("usb-17") and stays with the target "home-usb".
  if (id.size() <= target.size() + 1 || id.substr(0, target.size()) != target || id[target.size()] != '-') {
    return std::nullopt;
  }
  std::string_view digits = id.substr(target.size() + 1);
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With value 922337203685477580, a
    // next digit 7 gives exactly the maximum and passes; for 8 the bound drops to
    // 922337203685477579 and the name is refused.
    if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::optional<Snapshot> parse_snapshot(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto version = j.find("version"), target = j.find("target"), taken = j.find("taken_at"),
       total = j.find("total_size"), dirs = j.find("dirs");
  if (version == j.end() || target == j.end() || taken == j.end() || total == j.end() || dirs == j.end()) {
    return std::nullopt;
  }
  Snapshot s;
  auto v = as_u64(*version);
  if (!v || *v != 1) return std::nullopt;
  if (!target->is_string()) return std::nullopt;
  s.target = target->get<std::string>();
  auto t = as_i64(*taken);
  auto size = as_u64(*total);
  if (!t || !size || !dirs->is_object()) return std::nullopt;
  s.taken_at = *t;
  s.total_size = *size;
  for (const auto& [path, value] : dirs->items()) {
    auto n = as_u64(value);
    // One size that is not a non-negative integer refuses the whole snapshot.
    if (!n) return std::nullopt;
    s.dirs.emplace(path, *n);
  }
  return s;
}

std::optional<std::filesystem::path> snapshot_file_path(const std::filesystem::path& folder, std::string_view id) {
  if (!valid_id(id)) return std::nullopt;
  return folder / (std::string(id) + ".json");
}

std::optional<Snapshot> load_snapshot(const std::filesystem::path& folder, std::string_view id) {
  auto path = snapshot_file_path(folder, id);
  if (!path) return std::nullopt;
  // 5000 folders at most, 8 levels deep: even with names at their longest a
  // snapshot stays far below this; a larger file is not one of ours.
  constexpr uint64_t kMaxSnapshotBytes = 64ull << 20;
  auto text = read_state_file(*path, kMaxSnapshotBytes);
  if (!text.ok()) return std::nullopt;
  return parse_snapshot(*text);
}

std::vector<SnapshotEntry> list_snapshots(const std::filesystem::path& folder, std::string_view target) {
  std::vector<SnapshotEntry> out;
  std::error_code ec;
  // A missing folder sets ec, so the loop is skipped and the list is empty.
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    if (!valid_utf8(name)) continue;
    std::string id = name.substr(0, name.size() - 5);
    auto taken = name_time(id, target);
    if (!taken) continue;
    // The file is read for its total size, while the time comes from its name. A file that does
    // not parse is left out, and so save_snapshot does not prune it either.
    auto snap = load_snapshot(folder, id);
    if (!snap) continue;
    out.push_back(SnapshotEntry{id, *taken, snap->total_size});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.taken_at > b.taken_at; });
  return out;
}

std::optional<std::string> save_snapshot(const std::filesystem::path& folder, const Snapshot& snapshot, uint64_t keep) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  // Two scans of one target in the same second share an id, so the later one replaces the file.
  std::string id = snapshot.target + "-" + std::to_string(snapshot.taken_at);
  auto path = snapshot_file_path(folder, id);
  if (!path) return std::nullopt;
  if (!write_state_file(*path, snapshot_text(snapshot), "json.tmp").ok()) return std::nullopt;
  auto all = list_snapshots(folder, snapshot.target);
  // At least one file is kept even when keep is 0. The list is newest first and already includes
  // the file just written: with keep 3 and five files, indexes 3 and 4 are removed.
  size_t kept = static_cast<size_t>(std::max<uint64_t>(keep, 1));
  for (size_t i = kept; i < all.size(); ++i) {
    if (auto old = snapshot_file_path(folder, all[i].id)) std::filesystem::remove(*old, ec);
  }
  return id;
}

}  // namespace tw
