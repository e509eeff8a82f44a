// Small builders for scan trees in tests: folders, files and buckets written
// as nested calls, rolled up into a ScanTree.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "modules/disk_usage/tree/scan_tree.h"

namespace tw::testing_tree {

inline FileRec file(std::string name, uint64_t size, int64_t modified = 0) {
  return FileRec{std::move(name), size, modified};
}

template <class... Dirs>
DirNode dir(std::string name, std::vector<FileRec> files = {}, Dirs&&... children) {
  DirNode n;
  n.name = std::move(name);
  n.files = std::move(files);
  (n.children.push_back(std::forward<Dirs>(children)), ...);
  return n;
}

// Adds a small-files bucket of `bytes` over `count` files.
inline DirNode with_small(DirNode n, uint64_t bytes, uint64_t count) {
  n.small_bytes = bytes;
  n.small_count = count;
  return n;
}

// The same with the child folders as a list and the small-files bucket as
// arguments, for trees built in loops.
inline DirNode folder(std::string name, std::vector<FileRec> files = {}, std::vector<DirNode> children = {},
                      uint64_t small_bytes = 0, uint64_t small_count = 0) {
  DirNode n = with_small(dir(std::move(name), std::move(files)), small_bytes, small_count);
  for (auto& c : children) n.children.push_back(std::move(c));
  return n;
}

inline ScanTree tree_of(DirNode root, std::string path = "/scan") {
  ScanTree t(std::move(path));
  t.roll_up(std::move(root));
  return t;
}

}  // namespace tw::testing_tree
