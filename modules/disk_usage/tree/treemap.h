// The treemap of one folder of a scan: nested rectangles whose areas follow
// the sizes (a squarified layout, folders nested inside their tiles while
// there is room), each tile tagged with the place its data lives in (apps,
// caches, documents...). The layout is a pure function of the tree and the
// drawing area; it computes in double precision and keeps tiles in single.
//
// Places come from whole-path rules (no prefix search: deeper entries inherit
// their folder's place) and from a few development folder names.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modules/disk_usage/tree/scan_tree.h"

namespace tw {

enum class MapPlace : uint8_t { apps, system, app_data, caches, dev, documents, downloads, media, other };

// "apps", "system", "app_data", "caches", "dev", "documents", "downloads", "media", "other"
std::string_view map_place_text(MapPlace place);

struct PlaceRule {
  std::string path;
  MapPlace place;
};

// Folders with these names hold development output; one that would otherwise
// be documents, downloads or other is dev.
inline constexpr std::array<std::string_view, 10> DEV_FOLDER_NAMES = {
    "node_modules", ".git", ".venv", "venv", "__pycache__", "Pods", "DerivedData", ".gradle", ".next", ".nuxt"};

// The rules in order: the home folder's (when it is known), then the
// absolute ones, the Linux system trees included.
std::vector<PlaceRule> place_rules(const std::optional<std::string>& home);

// The rules, indexed for lookups by whole path.
class PlaceRules {
 public:
  explicit PlaceRules(std::vector<PlaceRule> rules);

  // The place of the first rule whose path equals `path`, byte for byte.
  std::optional<MapPlace> match(std::string_view path) const;
  // Whether some rule lies strictly below `path`; when none does, no entry
  // inside it can match and its paths need not be formed.
  bool rules_below(std::string_view path) const;

  // The place of an entry inside a folder of place `inherited`. `path` is the
  // entry's full path, or empty when no rule can match it.
  MapPlace child_place(MapPlace inherited, std::string_view path, NodeKind kind, std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, MapPlace, Hash, std::equal_to<>> by_path_;
  std::unordered_set<std::string, Hash, std::equal_to<>> above_;
};

inline constexpr size_t MAX_TILES = 30000;
inline constexpr float MIN_TILE_AREA = 6.0f;

struct TreemapRect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct TreemapTile {
  std::string name;                // empty for an others tile
  std::optional<NodeId> id;        // none for an others tile
  std::optional<uint32_t> parent;  // index into the tiles; none at the top level
  uint64_t size = 0;
  uint64_t items = 0;
  float x = 0, y = 0, w = 0, h = 0;
  uint16_t depth = 0;
  bool nested = false;        // its children were laid out inside it
  bool header = false;        // below a 16-pixel header (else a 2-pixel frame)
  bool pass_through = false;  // its only non-empty child is a folder filling it
  NodeKind kind = NodeKind::dir;
  MapPlace place = MapPlace::other;
};

// Squarified rows: one rectangle per area, in order, filling `free`.
std::vector<TreemapRect> squarify(std::span<const double> areas, TreemapRect free);

class TreemapBuilder {
 public:
  TreemapBuilder(const ScanTree& tree, const PlaceRules& rules) : tree_(tree), rules_(rules) {}

  // Lays out folder `node` (full path `path`, place `place`) into `rect`.
  // Tiles come in pre-order: each tile is followed by those inside it; a
  // folder's others tile follows all its other children's tiles.
  void layout(NodeId node, TreemapRect rect, uint16_t depth, MapPlace place, std::string path,
              std::optional<uint32_t> parent);

  const std::vector<TreemapTile>& tiles() const { return tiles_; }
  std::vector<TreemapTile> take_tiles() { return std::move(tiles_); }

  size_t max_tiles = MAX_TILES;
  float min_area = MIN_TILE_AREA;

 private:
  struct Frame;
  // Chooses the children of folder `node` big enough for a tile of their own,
  // splits `rect` among them and the others, and pushes the folder's frame;
  // nothing for an empty folder or rectangle. `path` is the folder's path.
  void open_folder(std::vector<Frame>& stack, const std::string& path, NodeId node, TreemapRect rect,
                   uint16_t depth, MapPlace place, std::optional<uint32_t> parent, bool rules_above) const;
  // The tile of what a folder holds too small to draw, when there is some.
  void add_others_tile(const Frame& folder);

  const ScanTree& tree_;
  const PlaceRules& rules_;
  std::vector<TreemapTile> tiles_;
};

// The place of a node: the root's children down to the node, each taking a
// rule's place, dev for a development folder, or its folder's place.
MapPlace start_place(const ScanTree& tree, NodeId node, const PlaceRules& rules);

// Bytes under `node` per place, agreeing with the tiles' places: folders count
// only through what they hold, buckets take their folder's place.
std::map<MapPlace, uint64_t> place_totals(const ScanTree& tree, NodeId node, MapPlace place, std::string_view path,
                                          const PlaceRules& rules);

// A folder with its place, on the walk behind place_totals.
struct PlacedFolder {
  NodeId id = 0;
  MapPlace place = MapPlace::other;
  std::string path;  // its full path while some rule lies below it, else empty
};
PlacedFolder placed_folder(NodeId node, MapPlace place, std::string_view path, const PlaceRules& rules);
// One step of the walk: visits the folder's files and buckets with their
// places and appends its non-empty subfolders to `folders`.
void expand_placed_folder(const ScanTree& tree, const PlacedFolder& folder, const PlaceRules& rules,
                          const std::function<void(NodeId, MapPlace)>& visit, std::vector<PlacedFolder>& folders);
// The whole walk: every file and bucket under the folder, in no particular order.
void for_each_placed_leaf(const ScanTree& tree, PlacedFolder folder, const PlaceRules& rules,
                          const std::function<void(NodeId, MapPlace)>& visit);

}  // namespace tw
