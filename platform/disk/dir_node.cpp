/*
 * Moves a node's descendants into a flat list, so destruction nests no deeper for a deeper tree.
 */
#include "platform/disk/dir_node.h"

namespace tw {

DirNode::~DirNode() {
  if (children.empty()) return;
  std::vector<DirNode> pending = std::move(children);
  while (!pending.empty()) {
    DirNode last = std::move(pending.back());
    pending.pop_back();
    for (auto& c : last.children) pending.push_back(std::move(c));
    // With no children left, the destructor of last returns at its first check.
    last.children.clear();
  }
}

}  // namespace tw
