#include "modules/disk_usage/treemap_payload.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/scan/treemap.h"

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

Json tile_object(const ScanTree& tree, const TreemapTile& t, const PathFacts& facts) {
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
  if (t.kind == NodeKind::file && t.id && facts.vm_file_kind) {
    if (auto full = tree.path_of(*t.id)) {
      if (auto label = facts.vm_file_kind(*full)) put("sys", *label);
    }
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
    auto& list = tiles.get_ref<Json::array_t&>();
    list.reserve(builder.tiles().size());
    for (const auto& t : builder.tiles()) list.push_back(tile_object(tree, t, facts));
  }

  std::vector<std::pair<Json, uint64_t>> places;
  if (path) {
    for (const auto& [place, size] : place_totals(tree, node, start, *path, rules)) {
      places.emplace_back(std::string(map_place_text(place)), size);
    }
  }

  // File types: every file and bucket below the node.
  std::array<uint64_t, kFileTypes> by_type{};
  std::vector<NodeId> stack{node};
  while (!stack.empty()) {
    NodeId folder = stack.back();
    stack.pop_back();
    for (NodeId c : tree.children(folder)) {
      const NodeKind kind = tree.kind(c);
      if (kind == NodeKind::dir) {
        stack.push_back(c);
      } else {
        by_type[static_cast<size_t>(classify_file_type(kind, tree.name(c)))] += tree.size(c);
      }
    }
  }
  std::vector<std::pair<Json, uint64_t>> types;
  for (size_t i = 0; i < kFileTypes; ++i) types.emplace_back(file_kind_label(static_cast<FileType>(i)), by_type[i]);

  Json out = Json::object();
  out["places"] = legend(std::move(places));
  out["tiles"] = std::move(tiles);
  out["types"] = legend(std::move(types));
  return out;
}

}  // namespace tw
