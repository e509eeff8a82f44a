// ScanTree: the size tree of one scan, a flat arena of fixed-size node records
// addressed by 32-bit ids (a node's id is its position, so ids handed to the
// page stay valid while the tree lives). Children of a node are a contiguous
// run of ids, sorted by size, largest first (stable); names live in one byte
// arena. Besides the names, a node costs no allocation of its own.
//
// Ids follow the pre-order of the walk's records: a folder, its files in
// listing order, its small-files bucket, then the subtrees of its subfolders.
// After the build the only change is remove_node, for an item moved to the
// Trash. The tree has no lock: its owner serialises access.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/disk/dir_node.h"

namespace tw {

using NodeId = uint32_t;

enum class NodeKind : uint8_t {
  dir = 0,
  file = 1,
  small_files = 2,  // the small-files bucket of one folder
  others = 3,       // only in views: items too small to show, merged
};

// A plain copy of one node.
struct NodeInfo {
  std::string name;
  uint64_t size = 0;
  uint64_t items = 0;
  int64_t modified = 0;
  NodeId id = 0;
  bool has_children = false;
  bool denied = false;
  NodeKind kind = NodeKind::dir;
};

// One node of the sunburst view.
struct NestedNode {
  std::string name;  // empty for an others bucket
  std::vector<NestedNode> children;
  std::optional<NodeId> id;  // none for an others bucket
  uint64_t size = 0;
  NodeKind kind = NodeKind::dir;
};

inline constexpr size_t LARGE_FILES_MAX = 500;
// Folders at least this large are recorded by large_dirs (snapshots).
inline constexpr uint64_t LARGE_DIR_MIN = 20000000;

class ScanTree {
 public:
  explicit ScanTree(std::string root) : root_(std::move(root)) {}

  // Adds the walk's record of one folder and everything below it, consuming
  // the records as it goes. The first call, without parent, makes node 0.
  NodeId roll_up(DirNode&& dir, std::optional<NodeId> parent = std::nullopt);

  const std::string& root() const { return root_; }
  uint64_t denied_dirs() const { return denied_dirs_; }
  size_t node_count() const { return nodes_.size(); }

  // Accessors expect an id below node_count().
  std::string_view name(NodeId id) const;
  uint64_t size(NodeId id) const { return nodes_[id].size; }
  uint64_t items(NodeId id) const { return nodes_[id].items; }
  int64_t modified(NodeId id) const { return nodes_[id].modified; }
  NodeKind kind(NodeId id) const { return nodes_[id].kind; }
  bool denied(NodeId id) const { return nodes_[id].denied; }
  std::optional<NodeId> parent(NodeId id) const;
  std::span<const NodeId> children(NodeId id) const;
  NodeInfo node_info(NodeId id) const;

  // From the root down to the node itself; empty for an id out of range.
  std::vector<std::pair<std::string, NodeId>> ancestors(NodeId id) const;
  // Names below the root joined with "/"; "" for the root; none out of range.
  std::optional<std::string> relative_path(NodeId id) const;
  // The full path (root, then one component per level); none out of range
  // and for a small-files bucket.
  std::optional<std::string> path_of(NodeId id) const;
  // The folder at a relative path ("a/b", empty pieces skipped); files never match.
  std::optional<NodeId> find_path(std::string_view relative) const;
  // Below node_count and connected to node 0 through parent links.
  bool is_live(NodeId id) const;

  // Every file node with its size, depth first from node 0 (a stack of folders).
  std::vector<std::pair<NodeId, uint64_t>> files() const;
  // The LARGE_FILES_MAX largest files, largest first; equal sizes in files() order.
  std::vector<NodeInfo> largest_files() const;
  // Folders of at least LARGE_DIR_MIN bytes down to `depth_limit` levels below
  // `start`, depth first, each parent before its children, with relative paths.
  std::vector<std::pair<std::string, uint64_t>> large_dirs(NodeId start, uint32_t depth_limit) const;
  // The sunburst view: `depth` levels, children below `min_size` merged into
  // one others bucket per level, empty children left out.
  NestedNode nested(NodeId id, uint8_t depth, uint64_t min_size) const;

  // Takes a node out (after a move to the Trash) and subtracts it from its
  // ancestors. Returns the bytes taken out, or none for the root, a bucket,
  // an id out of range or a node already removed.
  std::optional<uint64_t> remove_node(NodeId id);

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  struct Node {
    uint64_t size;
    uint64_t items;
    int64_t modified;
    uint64_t name_at;      // offset into names_
    uint32_t name_len;
    uint32_t parent;       // kNone: no parent
    uint32_t first_child;  // offset into child_ids_
    uint32_t child_count;
    NodeKind kind;
    bool denied;
  };

  NodeId add_node(std::string_view name, NodeKind kind, uint32_t parent, uint64_t size, uint64_t items,
                  int64_t modified, bool denied, uint32_t child_slots);
  void sort_children(NodeId id);
  // Moves a child whose size just shrank to its place in the parent's order.
  void settle_child(NodeId parent, NodeId child);
  std::vector<NodeId> chain_below_top(NodeId id) const;
  void nested_into(NodeId id, uint8_t depth, uint64_t min_size, NestedNode& out) const;
  void large_dirs_into(NodeId start, uint32_t depth_limit, std::string& pieces,
                       std::vector<std::pair<std::string, uint64_t>>& out) const;

  std::string root_;
  std::vector<Node> nodes_;
  std::vector<NodeId> child_ids_;
  std::string names_;
  uint64_t denied_dirs_ = 0;
};

}  // namespace tw
