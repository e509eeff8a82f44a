#include "modules/disk_usage/tree/treemap.h"

#include <algorithm>
#include <cfloat>
#include <utility>

namespace tw {

namespace {

struct RuleText {
  std::string_view path;
  MapPlace place;
};

constexpr RuleText kHomeRules[] = {
    {"Library/Caches", MapPlace::caches},
    {"Library/Logs", MapPlace::caches},
    {"Library/Developer", MapPlace::dev},
    {"Library/Mobile Documents", MapPlace::documents},
    {"Library", MapPlace::app_data},
    {"Applications", MapPlace::apps},
    {".cargo", MapPlace::dev},
    {".rustup", MapPlace::dev},
    {".npm", MapPlace::dev},
    {".gradle", MapPlace::dev},
    {".m2", MapPlace::dev},
    {"go", MapPlace::dev},
    {".cache", MapPlace::caches},
    {"Documents", MapPlace::documents},
    {"Desktop", MapPlace::documents},
    {"Downloads", MapPlace::downloads},
    {"Pictures", MapPlace::media},
    {"Movies", MapPlace::media},
    {"Music", MapPlace::media},
    // The Linux desktop's counterparts: application data and settings, and
    // the XDG videos folder.
    {".local/share", MapPlace::app_data},
    {".config", MapPlace::app_data},
    {"Videos", MapPlace::media},
};

constexpr RuleText kAbsoluteRules[] = {
    {"/Applications", MapPlace::apps},
    {"/Library/Caches", MapPlace::caches},
    {"/Library/Developer", MapPlace::dev},
    {"/opt/homebrew", MapPlace::dev},
    {"/usr/local/Homebrew", MapPlace::dev},
    {"/private/var/folders", MapPlace::caches},
    {"/System", MapPlace::system},
    {"/Library", MapPlace::system},
    {"/private", MapPlace::system},
    {"/usr", MapPlace::system},
    {"/bin", MapPlace::system},
    {"/sbin", MapPlace::system},
    {"/cores", MapPlace::system},
    {"/opt", MapPlace::system},
    // The Linux system trees, and its caches, logs and temporary folders.
    {"/boot", MapPlace::system},
    {"/dev", MapPlace::system},
    {"/etc", MapPlace::system},
    {"/lib", MapPlace::system},
    {"/lib32", MapPlace::system},
    {"/lib64", MapPlace::system},
    {"/libx32", MapPlace::system},
    {"/proc", MapPlace::system},
    {"/run", MapPlace::system},
    {"/snap", MapPlace::system},
    {"/sys", MapPlace::system},
    {"/var", MapPlace::system},
    {"/var/cache", MapPlace::caches},
    {"/var/log", MapPlace::caches},
    {"/var/tmp", MapPlace::caches},
    {"/tmp", MapPlace::caches},
};

// `base` + "/" + `name`, the way the tree forms full paths.
void append_component(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool is_dev_folder(std::string_view name) {
  return std::find(DEV_FOLDER_NAMES.begin(), DEV_FOLDER_NAMES.end(), name) != DEV_FOLDER_NAMES.end();
}

}  // namespace

std::string_view map_place_text(MapPlace place) {
  switch (place) {
    case MapPlace::apps: return "apps";
    case MapPlace::system: return "system";
    case MapPlace::app_data: return "app_data";
    case MapPlace::caches: return "caches";
    case MapPlace::dev: return "dev";
    case MapPlace::documents: return "documents";
    case MapPlace::downloads: return "downloads";
    case MapPlace::media: return "media";
    case MapPlace::other: return "other";
  }
  return "other";
}

std::vector<PlaceRule> place_rules(const std::optional<std::string>& home) {
  std::vector<PlaceRule> out;
  if (home && !home->empty()) {
    // "/home/me/" and "/home/me" name one folder; the tree forms the latter.
    std::string base(without_trailing_slashes(*home));
    for (const auto& r : kHomeRules) {
      std::string p = base;
      append_component(p, r.path);
      out.push_back({std::move(p), r.place});
    }
    out.push_back({base, MapPlace::other});
  }
  for (const auto& r : kAbsoluteRules) out.push_back({std::string(r.path), r.place});
  return out;
}

PlaceRules::PlaceRules(std::vector<PlaceRule> rules) {
  for (auto& r : rules) {
    // Every folder above the rule, "/" included.
    std::string_view p = r.path;
    while (p.size() > 1) {
      size_t slash = p.rfind('/');
      if (slash == std::string_view::npos) break;
      p = p.substr(0, slash == 0 ? 1 : slash);
      above_.insert(std::string(p));
    }
    by_path_.emplace(std::move(r.path), r.place);  // the first rule of a path wins
  }
}

std::optional<MapPlace> PlaceRules::match(std::string_view path) const {
  auto it = by_path_.find(path);
  if (it == by_path_.end()) return std::nullopt;
  return it->second;
}

bool PlaceRules::rules_below(std::string_view path) const {
  return above_.find(without_trailing_slashes(path)) != above_.end();
}

MapPlace PlaceRules::child_place(MapPlace inherited, std::string_view path, NodeKind kind,
                                 std::string_view name) const {
  if (kind == NodeKind::small_files || kind == NodeKind::others) return inherited;
  if (!path.empty()) {
    if (auto p = match(path)) return *p;
  }
  if (kind == NodeKind::dir &&
      (inherited == MapPlace::documents || inherited == MapPlace::downloads || inherited == MapPlace::other) &&
      is_dev_folder(name)) {
    return MapPlace::dev;
  }
  return inherited;
}

std::vector<TreemapRect> squarify(std::span<const double> areas, TreemapRect free) {
  std::vector<TreemapRect> out;
  out.reserve(areas.size());
  double X = free.x, Y = free.y, W = free.w, H = free.h;
  const size_t k = areas.size();
  size_t i = 0;
  while (i < k) {
    double s = std::max(std::min(W, H), DBL_MIN);
    double s2 = s * s;
    // The row's first area stands in for its largest, the one being added
    // for its smallest.
    const double first = areas[i];
    double sum = first;
    double worst = std::max(s2 * first / (sum * sum), (sum * sum) / (s2 * first));
    size_t end = i + 1;
    for (; end < k; ++end) {
      double next = sum + areas[end];
      double w = std::max(s2 * first / (next * next), (next * next) / (s2 * areas[end]));
      if (w > worst) break;
      sum = next;
      worst = w;
    }
    if (W >= H) {
      double t = H > 0 ? sum / H : 0;
      double y = Y;
      for (size_t j = i; j < end; ++j) {
        double h = t > 0 ? areas[j] / t : 0;
        out.push_back({X, y, t, h});
        y += h;
      }
      X += t;
      W = std::max(W - t, 0.0);
    } else {
      double t = W > 0 ? sum / W : 0;
      double x = X;
      for (size_t j = i; j < end; ++j) {
        double w = t > 0 ? areas[j] / t : 0;
        out.push_back({x, Y, w, t});
        x += w;
      }
      Y += t;
      H = std::max(H - t, 0.0);
    }
    i = end;
  }
  return out;
}

// One folder being laid out: its chosen children with their rectangles, and
// what goes into its others tile.
struct TreemapBuilder::Frame {
  std::vector<NodeId> chosen;
  std::vector<TreemapRect> rects;  // one per chosen child, then the remainder's
  size_t next = 0;
  uint64_t rest_size = 0;
  uint64_t rest_items = 0;
  std::optional<uint32_t> parent;
  uint16_t depth = 0;
  MapPlace place = MapPlace::other;
  size_t path_len = 0;  // the folder's path is path[0, path_len)
  bool rules_below = false;
};

namespace {

TreemapTile tile_in(const TreemapRect& r) {
  TreemapTile t;
  t.x = static_cast<float>(r.x);
  t.y = static_cast<float>(r.y);
  t.w = static_cast<float>(r.w);
  t.h = static_cast<float>(r.h);
  return t;
}

// Where a folder's tile lays out its children: inside its border, below a
// header when the tile has room for one; none when too small.
struct InnerRect {
  TreemapRect rect;
  bool header = false;
};
std::optional<InnerRect> inner_rect(const TreemapRect& r, float min_area) {
  if (r.w < 12 || r.h < 12) return std::nullopt;
  const bool header = r.h >= 44 && r.w >= 56;
  const double top = header ? 16 : 2;
  TreemapRect inner{r.x + 2, r.y + top, r.w - 4, r.h - top - 2};
  if (inner.w * inner.h < static_cast<double>(min_area)) return std::nullopt;
  return InnerRect{inner, header};
}

}  // namespace

void TreemapBuilder::layout(NodeId node, TreemapRect rect, uint16_t depth, MapPlace place, std::string path,
                            std::optional<uint32_t> parent) {
  // One frame per folder being laid out. The layout is iterative, so a chain
  // of thousands of single-folder folders (each passing through into the same
  // rectangle) cannot exhaust the stack.
  std::vector<Frame> stack;
  open_folder(stack, path, node, rect, depth, place, parent, true);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.chosen.size()) {
      add_others_tile(f);
      stack.pop_back();
      continue;
    }
    const size_t at = f.next++;
    const NodeId c = f.chosen[at];
    const TreemapRect r = f.rects[at];
    const NodeKind kind = tree_.kind(c);
    const std::string_view name = tree_.name(c);
    path.resize(f.path_len);
    append_component(path, name);

    TreemapTile t = tile_in(r);
    t.name = std::string(name);
    t.id = c;
    t.parent = f.parent;
    t.size = tree_.size(c);
    t.items = tree_.items(c);
    t.depth = f.depth;
    t.kind = kind;
    // Paths are matched only below folders that hold rules, so deep trees
    // cost no hashing of long paths.
    const bool below = f.rules_below;
    t.place = rules_.child_place(f.place, below ? std::string_view(path) : std::string_view(), kind, name);
    const MapPlace child_place = t.place;
    const uint16_t child_depth = static_cast<uint16_t>(f.depth + 1);
    const auto index = static_cast<uint32_t>(tiles_.size());
    tiles_.push_back(std::move(t));

    // `f` is not used past this point: opening a folder may reallocate `stack`.
    auto kids = tree_.children(c);
    if (kind != NodeKind::dir || kids.empty() || tiles_.size() >= max_tiles) continue;
    // Children are sorted largest first, so a single non-empty child is the
    // first one, followed by nothing or by empty ones.
    const bool single = tree_.size(kids[0]) > 0 && (kids.size() == 1 || tree_.size(kids[1]) == 0);
    if (single && tree_.kind(kids[0]) == NodeKind::dir) {
      // A folder holding one folder passes its whole rectangle on.
      tiles_[index].nested = true;
      tiles_[index].pass_through = true;
      open_folder(stack, path, c, r, child_depth, child_place, index, below);
    } else if (auto inner = inner_rect(r, min_area)) {
      tiles_[index].nested = true;
      tiles_[index].header = inner->header;
      open_folder(stack, path, c, inner->rect, child_depth, child_place, index, below);
    }
  }
}

void TreemapBuilder::open_folder(std::vector<Frame>& stack, const std::string& path, NodeId node, TreemapRect rect,
                                 uint16_t depth, MapPlace place, std::optional<uint32_t> parent,
                                 bool rules_above) const {
  const uint64_t total = tree_.size(node);
  if (total == 0 || !(rect.w > 0) || !(rect.h > 0)) return;
  const double scale = rect.w * rect.h / static_cast<double>(total);
  const double min_area = static_cast<double>(this->min_area);
  Frame f;
  f.parent = parent;
  f.depth = depth;
  f.place = place;
  f.path_len = path.size();
  f.rules_below = rules_above && rules_.rules_below(path);
  // Children are sorted largest first: once one is too small to draw, the
  // rest go into the others tile with it.
  std::vector<double> areas;
  bool rest_started = false;
  for (NodeId c : tree_.children(node)) {
    uint64_t size = tree_.size(c);
    if (size == 0) continue;
    double area = static_cast<double>(size) * scale;
    if (!rest_started && area >= min_area) {
      f.chosen.push_back(c);
      areas.push_back(area);
    } else {
      rest_started = true;
      f.rest_size += size;
      f.rest_items += tree_.items(c);
    }
  }
  if (f.rest_size > 0) areas.push_back(static_cast<double>(f.rest_size) * scale);
  f.rects = squarify(areas, rect);
  stack.push_back(std::move(f));
}

void TreemapBuilder::add_others_tile(const Frame& f) {
  if (f.rest_size == 0) return;
  TreemapTile t = tile_in(f.rects.back());
  t.parent = f.parent;
  t.size = f.rest_size;
  t.items = f.rest_items;
  t.depth = f.depth;
  t.kind = NodeKind::others;
  t.place = f.place;
  tiles_.push_back(std::move(t));
}

MapPlace start_place(const ScanTree& tree, NodeId node, const PlaceRules& rules) {
  MapPlace place = MapPlace::other;
  auto chain = tree.ancestors(node);
  std::string path = tree.root();
  for (size_t i = 1; i < chain.size(); ++i) {
    const NodeId id = chain[i].second;
    append_component(path, chain[i].first);
    place = rules.child_place(place, path, tree.kind(id), chain[i].first);
  }
  return place;
}

PlacedFolder placed_folder(NodeId node, MapPlace place, std::string_view path, const PlaceRules& rules) {
  // Paths are formed only while some rule lies below; elsewhere every entry
  // inherits and the walk needs names alone.
  return {node, place, rules.rules_below(path) ? std::string(path) : std::string()};
}

void expand_placed_folder(const ScanTree& tree, const PlacedFolder& folder, const PlaceRules& rules,
                          const std::function<void(NodeId, MapPlace)>& visit, std::vector<PlacedFolder>& folders) {
  std::string q;
  for (NodeId c : tree.children(folder.id)) {
    const NodeKind kind = tree.kind(c);
    if (kind == NodeKind::small_files) {
      visit(c, folder.place);
      continue;
    }
    if (kind == NodeKind::dir && tree.size(c) == 0) continue;
    const std::string_view name = tree.name(c);
    q.clear();
    if (!folder.path.empty()) {
      q = folder.path;
      append_component(q, name);
    }
    const MapPlace p = rules.child_place(folder.place, q, kind, name);
    if (kind == NodeKind::dir) {
      folders.push_back({c, p, !q.empty() && rules.rules_below(q) ? q : std::string()});
    } else {
      visit(c, p);
    }
  }
}

void for_each_placed_leaf(const ScanTree& tree, PlacedFolder folder, const PlaceRules& rules,
                          const std::function<void(NodeId, MapPlace)>& visit) {
  if (folder.id >= tree.node_count()) return;
  std::vector<PlacedFolder> stack;
  stack.push_back(std::move(folder));
  while (!stack.empty()) {
    PlacedFolder next = std::move(stack.back());
    stack.pop_back();
    expand_placed_folder(tree, next, rules, visit, stack);
  }
}

std::map<MapPlace, uint64_t> place_totals(const ScanTree& tree, NodeId node, MapPlace place, std::string_view path,
                                          const PlaceRules& rules) {
  std::array<uint64_t, 9> sums{};
  for_each_placed_leaf(tree, placed_folder(node, place, path, rules), rules,
                       [&](NodeId id, MapPlace p) { sums[static_cast<size_t>(p)] += tree.size(id); });
  std::map<MapPlace, uint64_t> totals;
  for (size_t i = 0; i < sums.size(); ++i) {
    if (sums[i]) totals[static_cast<MapPlace>(i)] = sums[i];
  }
  return totals;
}

}  // namespace tw
