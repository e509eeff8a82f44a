#include "modules/disk_usage/treemap_payload.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/scan/treemap.h"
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

  Json tiles = Json::array();
  if (tree.kind(node) == NodeKind::dir && path) {
    TreemapBuilder builder(tree, rules);
    builder.layout(node, {0, 0, width, height}, 0, start, *path, std::nullopt);
    const auto& laid = builder.tiles();
    auto& list = tiles.get_ref<Json::array_t&>();
    list.reserve(laid.size());
    // Full paths, formed from the parent tile's: only folders that hold
    // tiles keep theirs.
    std::vector<std::string> folder_path(laid.size());
    std::string full;
    for (size_t i = 0; i < laid.size(); ++i) {
      const TreemapTile& t = laid[i];
      full.clear();
      if (t.id && (t.nested || t.kind == NodeKind::file)) {
        full = join_path(t.parent ? folder_path[*t.parent] : *path, t.name);
        if (t.nested) folder_path[i] = full;
      }
      list.push_back(tile_object(t, t.kind == NodeKind::file ? std::string_view(full) : std::string_view(), facts));
    }
  }

  // Places and file types in one walk over every file and bucket below the
  // node (a file node has none).
  std::array<uint64_t, 9> by_place{};
  std::array<uint64_t, kFileTypes> by_type{};
  if (path) {
    for_each_placed_leaf(tree, node, start, *path, rules, [&](NodeId id, MapPlace place) {
      const uint64_t size = tree.size(id);
      by_place[static_cast<size_t>(place)] += size;
      by_type[static_cast<size_t>(classify_file_type(tree.kind(id), tree.name(id)))] += size;
    });
  }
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
