/*
 * Turns the walk's folder records into a tree of indexes and answers queries on it. roll_up lays
 * out nodes, child runs and names through add_node, then sums and sorts each folder once its
 * subfolders are done. The views rely on that largest-first order, for instance to stop early.
 * remove_node unlinks an item, subtracts it along the parent links and has settle_child restore
 * the order; the records stay in nodes_, so other ids keep their meaning.
 */
#include "modules/disk_usage/tree/scan_tree.h"

#include <algorithm>

namespace tw {

// Appends the record and sets aside child_slots places at the end of child_ids_. A run cannot grow
// later, because the next folder's run follows it directly, so the caller must know the full
// number now; child_count starts at 0 and counts the places filled so far.
NodeId ScanTree::add_node(std::string_view name, NodeKind kind, uint32_t parent, uint64_t size, uint64_t items,
                          int64_t modified, bool denied, uint32_t child_slots) {
  Node n{};
  n.size = size;
  n.items = items;
  n.modified = modified;
  n.name_at = names_.size();
  n.name_len = static_cast<uint32_t>(name.size());
  n.parent = parent;
  n.first_child = static_cast<uint32_t>(child_ids_.size());
  n.child_count = 0;
  n.kind = kind;
  n.denied = denied;
  names_.append(name);
  child_ids_.resize(child_ids_.size() + child_slots);
  nodes_.push_back(n);
  return static_cast<NodeId>(nodes_.size() - 1);
}

// Works in two passes with explicit stacks, so deep folders do not use up the call stack: the
// first counts, the second creates nodes on the way down and sums them on the way up. With a
// parent given, the new folder gets the upward link; the parent's own child run and size are not
// touched here.
NodeId ScanTree::roll_up(DirNode&& top, std::optional<NodeId> parent) {
  // Reserve the final sizes once, so the arenas never grow by doubling.
  {
    size_t add_nodes = 0, add_names = 0;
    std::vector<const DirNode*> stack{&top};
    while (!stack.empty()) {
      const DirNode* d = stack.back();
      stack.pop_back();
      // One node for the folder itself, one per file and one for the bucket if there is one. A
      // node takes at most one child slot, so the same count also covers child_ids_.
      add_nodes += 1 + d->files.size() + (d->small_count ? 1 : 0);
      add_names += d->name.size();
      for (const auto& f : d->files) add_names += f.name.size();
      for (const auto& c : d->children) stack.push_back(&c);
    }
    nodes_.reserve(nodes_.size() + add_nodes);
    child_ids_.reserve(child_ids_.size() + add_nodes);
    names_.reserve(names_.size() + add_names);
  }

  // Makes the folder's node with its files and bucket; its subfolders follow.
  auto open_dir = [this](DirNode& d, uint32_t parent_id) {
    if (d.denied) ++denied_dirs_;
    // Subfolders get their slots now although they are filled later, as each is opened. Two files,
    // a bucket and three subfolders give six slots, of which the first three are filled here.
    auto slots = static_cast<uint32_t>(d.files.size() + (d.small_count ? 1 : 0) + d.children.size());
    NodeId me = add_node(d.name, NodeKind::dir, parent_id, 0, 0, d.modified, d.denied, slots);
    for (const auto& f : d.files) {
      NodeId id = add_node(f.name, NodeKind::file, me, f.size, 1, f.modified, false, 0);
      // Looked up after add_node, since a reference held across its push_back would dangle if
      // nodes_ moved.
      Node& n = nodes_[me];
      child_ids_[n.first_child + n.child_count++] = id;
    }
    if (d.small_count) {
      // The bucket's items is the number of files it stands for, so item totals count files, not
      // nodes.
      NodeId id = add_node({}, NodeKind::small_files, me, d.small_bytes, d.small_count, 0, false, 0);
      Node& n = nodes_[me];
      child_ids_[n.first_child + n.child_count++] = id;
    }
    // Swapping with an empty object releases the memory, which clear() need not do; the data is
    // already in the arenas.
    std::vector<FileRec>().swap(d.files);
    std::string().swap(d.name);
    return me;
  };

  // next is the subfolder to open next. The dir pointer stays valid because a folder's children
  // vector is left alone until its own frame is finished.
  struct Frame {
    DirNode* dir;
    NodeId id;
    size_t next;
  };
  NodeId top_id = open_dir(top, parent ? *parent : kNone);
  std::vector<Frame> stack{{&top, top_id, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.dir->children.size()) {
      DirNode& c = f.dir->children[f.next++];
      NodeId owner = f.id;
      NodeId cid = open_dir(c, owner);
      Node& n = nodes_[owner];
      child_ids_[n.first_child + n.child_count++] = cid;
      // This may move the frames, so f must not be used afterwards; the loop fetches the top
      // again.
      stack.push_back({&c, cid, 0});
      continue;
    }
    // Every subfolder is closed by now, so the child sizes are final and can be summed, then
    // sorted.
    Node& n = nodes_[f.id];
    uint64_t size = 0, items = 0;
    for (uint32_t i = 0; i < n.child_count; ++i) {
      const Node& c = nodes_[child_ids_[n.first_child + i]];
      size += c.size;
      items += c.items;
    }
    n.size = size;
    n.items = items;
    sort_children(f.id);
    std::vector<DirNode>().swap(f.dir->children);
    stack.pop_back();
  }
  return top_id;
}

// Equal sizes keep build order: files, then the bucket, then subfolders.
void ScanTree::sort_children(NodeId id) {
  const Node& n = nodes_[id];
  auto first = child_ids_.begin() + n.first_child;
  std::stable_sort(first, first + n.child_count,
                   [this](NodeId a, NodeId b) { return nodes_[a].size > nodes_[b].size; });
}

// Needs the other children already in order. If the first of 9, 7, 5, 3 shrinks to 5, it passes
// the 7 and stops before the equal 5, giving 7, 5, 5, 3 with the moved child ahead of the old 5.
void ScanTree::settle_child(NodeId parent_id, NodeId child) {
  const Node& p = nodes_[parent_id];
  auto first = child_ids_.begin() + p.first_child;
  auto last = first + p.child_count;
  auto at = std::find(first, last, child);
  if (at == last) return;
  // The child only shrank: it moves past the later children that are now
  // larger, and stays before those of equal size, as a stable sort would.
  uint64_t s = nodes_[child].size;
  auto to = at + 1;
  while (to != last && nodes_[*to].size > s) ++to;
  std::rotate(at, at + 1, to);
}

// The view points into names_, so a later roll_up may invalidate it.
std::string_view ScanTree::name(NodeId id) const {
  const Node& n = nodes_[id];
  return std::string_view(names_.data() + n.name_at, n.name_len);
}

std::optional<NodeId> ScanTree::parent(NodeId id) const {
  uint32_t p = nodes_[id].parent;
  if (p == kNone) return std::nullopt;
  return p;
}

// Covers the filled slots only. A roll_up may move the run, and remove_node shifts its ids, so do
// not hold the span across either.
std::span<const NodeId> ScanTree::children(NodeId id) const {
  const Node& n = nodes_[id];
  return std::span<const NodeId>(child_ids_.data() + n.first_child, n.child_count);
}

NodeInfo ScanTree::node_info(NodeId id) const {
  const Node& n = nodes_[id];
  NodeInfo info;
  info.name = std::string(name(id));
  info.size = n.size;
  info.items = n.items;
  info.modified = n.modified;
  info.id = id;
  info.has_children = n.child_count > 0;
  info.denied = n.denied;
  info.kind = n.kind;
  return info;
}

std::vector<std::pair<std::string, NodeId>> ScanTree::ancestors(NodeId id) const {
  std::vector<std::pair<std::string, NodeId>> out;
  if (id >= nodes_.size()) return out;
  for (uint32_t at = id; at != kNone; at = nodes_[at].parent) {
    out.emplace_back(std::string(name(at)), at);
    if (out.size() > nodes_.size()) break;  // a cycle cannot happen; stay bounded anyway
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Expects an id in range; the callers check it. A node without a parent gives an empty chain, for
// which relative_path returns an empty string and path_of returns root_. The size test bounds the
// walk.
std::vector<NodeId> ScanTree::chain_below_top(NodeId id) const {
  // The node and its ancestors up to, not including, the topmost one (node 0
  // for a live node), listed from the top down.
  std::vector<NodeId> chain;
  for (uint32_t at = id; nodes_[at].parent != kNone && chain.size() <= nodes_.size(); at = nodes_[at].parent) {
    chain.push_back(at);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::optional<std::string> ScanTree::relative_path(NodeId id) const {
  if (id >= nodes_.size()) return std::nullopt;
  std::string out;
  bool first = true;
  for (NodeId at : chain_below_top(id)) {
    if (!first) out.push_back('/');
    first = false;
    out.append(name(at));
  }
  return out;
}

std::optional<std::string> ScanTree::path_of(NodeId id) const {
  if (id >= nodes_.size() || nodes_[id].kind == NodeKind::small_files) return std::nullopt;
  std::string out = root_;
  for (NodeId at : chain_below_top(id)) {
    // A root that already ends in a slash gets no second one: "/" and "a" give "/a", "/r" and "a"
    // give "/r/a".
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name(at));
  }
  return out;
}

// Starts at node 0, so an empty path, or one made of slashes, returns the top folder. The loop
// runs while i equals the length as well, which lets a final empty piece pass harmlessly.
std::optional<NodeId> ScanTree::find_path(std::string_view relative) const {
  if (nodes_.empty()) return std::nullopt;
  NodeId at = 0;
  size_t i = 0;
  while (i <= relative.size()) {
    size_t j = relative.find('/', i);
    if (j == std::string_view::npos) j = relative.size();
    std::string_view piece = relative.substr(i, j - i);
    i = j + 1;
    if (piece.empty()) continue;
    std::optional<NodeId> found;
    for (NodeId c : children(at)) {
      if (nodes_[c].kind == NodeKind::dir && name(c) == piece) {
        found = c;
        break;
      }
    }
    if (!found) return std::nullopt;
    at = *found;
  }
  return at;
}

// remove_node clears the parent of the removed node alone; anything below it still links upward,
// reaches that node and ends at kNone, so it is not live either.
bool ScanTree::is_live(NodeId id) const {
  if (id >= nodes_.size()) return false;
  size_t steps = 0;
  for (uint32_t at = id; steps <= nodes_.size(); ++steps) {
    if (at == 0) return true;
    at = nodes_[at].parent;
    if (at == kNone) return false;
  }
  return false;
}

// The last folder pushed is visited first, so among sibling folders the smallest comes before the
// larger ones. Buckets are left out.
std::vector<std::pair<NodeId, uint64_t>> ScanTree::files() const {
  std::vector<std::pair<NodeId, uint64_t>> out;
  if (nodes_.empty()) return out;
  std::vector<NodeId> stack{0};
  while (!stack.empty()) {
    NodeId d = stack.back();
    stack.pop_back();
    for (NodeId c : children(d)) {
      switch (nodes_[c].kind) {
        case NodeKind::dir: stack.push_back(c); break;
        case NodeKind::file: out.emplace_back(c, nodes_[c].size); break;
        default: break;
      }
    }
  }
  return out;
}

std::vector<NodeInfo> ScanTree::largest_files() const {
  auto all = files();
  // Largest first; equal sizes keep the order of files().
  std::vector<std::pair<uint64_t, uint32_t>> ranked;  // (size, position in `all`)
  ranked.reserve(all.size());
  for (uint32_t i = 0; i < all.size(); ++i) ranked.emplace_back(all[i].second, i);
  size_t keep = std::min(all.size(), LARGE_FILES_MAX);
  // partial_sort is not stable, so the position serves as the tie-breaker.
  std::partial_sort(ranked.begin(), ranked.begin() + keep, ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<NodeInfo> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(node_info(all[ranked[i].second].first));
  return out;
}

// A depth_limit of 1 lists direct subfolders only. pieces is one shared buffer holding the path so
// far, and each call must leave it as it found it.
void ScanTree::large_dirs_into(NodeId start, uint32_t depth_limit, std::string& pieces,
                               std::vector<std::pair<std::string, uint64_t>>& out) const {
  if (depth_limit == 0) return;
  for (NodeId c : children(start)) {
    if (nodes_[c].size < LARGE_DIR_MIN) break;  // the rest are no larger
    if (nodes_[c].kind != NodeKind::dir) continue;
    // Taken before the slash, so the resize below removes slash and name together: "a/b" goes back
    // to "a".
    size_t mark = pieces.size();
    if (!pieces.empty()) pieces.push_back('/');
    pieces.append(name(c));
    out.emplace_back(pieces, nodes_[c].size);
    large_dirs_into(c, depth_limit - 1, pieces, out);
    pieces.resize(mark);
  }
}

std::vector<std::pair<std::string, uint64_t>> ScanTree::large_dirs(NodeId start, uint32_t depth_limit) const {
  std::vector<std::pair<std::string, uint64_t>> out;
  if (start >= nodes_.size()) return out;
  std::string pieces;
  large_dirs_into(start, depth_limit, pieces, out);
  return out;
}

// With min_size 10 and child sizes 40, 12, 6, 3 and 0, the result has 40, 12 and a bucket of 9. At
// depth 0 the node keeps its size but gets no children.
void ScanTree::nested_into(NodeId id, uint8_t depth, uint64_t min_size, NestedNode& out) const {
  out.name = std::string(name(id));
  out.id = id;
  out.size = nodes_[id].size;
  out.kind = nodes_[id].kind;
  if (depth == 0) return;
  uint64_t others = 0;
  for (NodeId c : children(id)) {
    uint64_t s = nodes_[c].size;
    if (s == 0) continue;
    if (s < min_size) {
      others += s;
      continue;
    }
    // The new element is filled in place; the recursion grows that element's own children, not
    // this vector, so the reference holds.
    nested_into(c, static_cast<uint8_t>(depth - 1), min_size, out.children.emplace_back());
  }
  // The bucket goes last whatever its size, so it can be larger than the child before it.
  if (others > 0) {
    NestedNode bucket;
    bucket.size = others;
    bucket.kind = NodeKind::others;
    out.children.push_back(std::move(bucket));
  }
}

NestedNode ScanTree::nested(NodeId id, uint8_t depth, uint64_t min_size) const {
  NestedNode out;
  if (id < nodes_.size()) nested_into(id, depth, min_size, out);
  return out;
}

std::optional<uint64_t> ScanTree::remove_node(NodeId id) {
  if (id >= nodes_.size()) return std::nullopt;
  Node& n = nodes_[id];
  if (n.parent == kNone || n.kind == NodeKind::small_files || n.kind == NodeKind::others) return std::nullopt;
  NodeId q = n.parent;
  Node& p = nodes_[q];
  auto first = child_ids_.begin() + p.first_child;
  auto last = first + p.child_count;
  auto at = std::find(first, last, id);
  if (at == last) return std::nullopt;
  // The slot left over at the end lies beyond child_count and is no longer read.
  std::copy(at + 1, last, at);  // keep the order of the others
  --p.child_count;

  const uint64_t s = n.size, k = n.items;
  // Each ancestor is reduced before it is settled, since settle_child compares the new size.
  // Taking a 300-byte file out of a 500-byte folder under a 900-byte root leaves 200 and 600.
  for (NodeId a = q;;) {
    Node& an = nodes_[a];
    an.size -= s;
    an.items -= k;
    if (an.parent == kNone) {
      // Cutting the link marks the node as removed, so a second call returns none.
      nodes_[id].parent = kNone;
      return s;
    }
    settle_child(an.parent, a);
    a = an.parent;
  }
}

}  // namespace tw
