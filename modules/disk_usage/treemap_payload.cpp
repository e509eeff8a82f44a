#include "modules/disk_usage/treemap_payload.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "core/pool/work_pool.h"
#include "modules/disk_usage/tree/treemap.h"
#include "platform/disk/disk_paths.h"

namespace tw {

namespace {

constexpr size_t kFileTypes = static_cast<size_t>(FileType::small) + 1;

// [{key, size}] of the non-zero totals, largest first.
Json legend(std::vector<std::pair<Json, uint64_t>> totals) {
  std::erase_if(totals, [](const auto& t) { return t.second == 0; });
  std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (auto& [key, size] : totals) out.push_back(Json{{"key", std::move(key)}, {"size", size}});
  return out;
}

// `full` is the tile's full path for a file tile, else empty.
Json tile_object(const TreemapTile& t, std::string_view full, const PathFacts& facts) {
  Json::object_t o;
  // Keys go in byte order, so each lands at the end of the map.
  auto put = [&o](const char* key, Json value) { o.emplace_hint(o.end(), key, std::move(value)); };
  put("c", t.items);
  put("d", t.depth);
  put("g", std::string(map_place_text(t.place)));
  put("h", rounded_coordinate(t.h));
  put("i", t.id ? Json(*t.id) : Json(nullptr));
  put("k", node_kind_text(t.kind));
  put("n", lossy_utf8(t.name));
  if (t.nested) put("o", t.pass_through ? 3 : (t.header ? 2 : 1));
  put("p", t.parent ? Json(*t.parent) : Json(nullptr));
  put("s", t.size);
  if (t.kind == NodeKind::file && !full.empty() && facts.vm_file_kind) {
    if (auto label = facts.vm_file_kind(full)) put("sys", *label);
  }
  if (t.kind == NodeKind::file || t.kind == NodeKind::small_files) {
    put("t", file_kind_label(classify_file_type(t.kind, t.name)));
  }
  put("w", rounded_coordinate(t.w));
  put("x", rounded_coordinate(t.x));
  put("y", rounded_coordinate(t.y));
  return Json(std::move(o));
}

struct LeafSums {
  std::array<uint64_t, 9> by_place{};
  std::array<uint64_t, kFileTypes> by_type{};

  void add(const ScanTree& tree, NodeId id, MapPlace place) {
    const uint64_t size = tree.size(id);
    by_place[static_cast<size_t>(place)] += size;
    by_type[static_cast<size_t>(classify_file_type(tree.kind(id), tree.name(id)))] += size;
  }
  void merge(const LeafSums& o) {
    for (size_t i = 0; i < by_place.size(); ++i) by_place[i] += o.by_place[i];
    for (size_t i = 0; i < by_type.size(); ++i) by_type[i] += o.by_type[i];
  }
};

// The walk touches every node below the folder (a whole disk: millions), so
// it runs on the shared pool: the top levels are expanded until there are
// enough folders to share out, then each is walked with sums of its own.
LeafSums leaf_sums(const ScanTree& tree, PlacedFolder top, const PlaceRules& rules) {
  LeafSums total;
  auto visit_total = [&](NodeId id, MapPlace place) { total.add(tree, id, place); };
  std::vector<PlacedFolder> frontier, next;
  frontier.push_back(std::move(top));
  const size_t enough = 8 * static_cast<size_t>(WorkPool::shared().concurrency());
  for (int level = 0; level < 4 && !frontier.empty() && frontier.size() < enough; ++level) {
    next.clear();
    for (const auto& f : frontier) expand_placed_folder(tree, f, rules, visit_total, next);
    std::swap(frontier, next);
  }
  std::mutex lock;
  WorkPool::shared().run([&] {
    tbb::parallel_for(size_t{0}, frontier.size(), [&](size_t i) {
      LeafSums mine;
      for_each_placed_leaf(tree, std::move(frontier[i]), rules,
                           [&](NodeId id, MapPlace place) { mine.add(tree, id, place); });
      std::lock_guard guard(lock);
      total.merge(mine);
    });
  });
  return total;
}

// The laid-out tiles as reply objects.
Json tile_list(const ScanTree& tree, NodeId node, float width, float height, MapPlace start, const std::string& path,
               const PlaceRules& rules, const PathFacts& facts) {
  TreemapBuilder builder(tree, rules);
  builder.layout(node, {0, 0, width, height}, 0, start, path, std::nullopt);
  const auto& laid = builder.tiles();
  Json tiles = Json::array();
  auto& list = tiles.get_ref<Json::array_t&>();
  list.resize(laid.size());
  // Full paths, formed from the parent tile's: folders that hold tiles keep
  // theirs; file tiles need theirs for the system-file label.
  std::vector<std::string> folder_path(laid.size());
  for (size_t i = 0; i < laid.size(); ++i) {
    const TreemapTile& t = laid[i];
    if (t.id && t.nested) folder_path[i] = join_path(t.parent ? folder_path[*t.parent] : path, t.name);
  }
  // Up to 30,000 objects of a dozen keys each: shared out among the pool.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, laid.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
    std::string full;
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const TreemapTile& t = laid[i];
      full.clear();
      if (t.id && t.kind == NodeKind::file) full = join_path(t.parent ? folder_path[*t.parent] : path, t.name);
      list[i] = tile_object(t, full, facts);
    }
  });
  return tiles;
}

}  // namespace

Json rounded_coordinate(float v) {
  float r = std::round(v * 100.0f) / 100.0f;
  if (!std::isfinite(r)) return nullptr;
  return static_cast<double>(r);
}

Json treemap_payload(const ScanTree& tree, NodeId node, float width, float height,
                     const std::optional<std::string>& home, const PathFacts& facts) {
  const PlaceRules rules(place_rules(home));
  const MapPlace start = start_place(tree, node, rules);
  const auto path = tree.path_of(node);

  // Places and file types come from one walk over every file and bucket
  // below the node (a file node has none); it runs on the pool while this
  // thread lays out the tiles.
  LeafSums sums;
  Json tiles = Json::array();
  WorkPool::shared().run([&] {
    tbb::task_group walk;
    if (path) walk.run([&] { sums = leaf_sums(tree, placed_folder(node, start, *path, rules), rules); });
    if (tree.kind(node) == NodeKind::dir && path) tiles = tile_list(tree, node, width, height, start, *path, rules, facts);
    walk.wait();
  });
  const auto& by_place = sums.by_place;
  const auto& by_type = sums.by_type;
  std::vector<std::pair<Json, uint64_t>> places, types;
  for (size_t i = 0; i < by_place.size(); ++i) {
    places.emplace_back(std::string(map_place_text(static_cast<MapPlace>(i))), by_place[i]);
  }
  for (size_t i = 0; i < kFileTypes; ++i) types.emplace_back(file_kind_label(static_cast<FileType>(i)), by_type[i]);

  Json out = Json::object();
  out["places"] = legend(std::move(places));
  out["tiles"] = std::move(tiles);
  out["types"] = legend(std::move(types));
  return out;
}

}  // namespace tw
