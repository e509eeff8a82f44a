// The records a directory walk produces and the scan tree is built from: one
// DirNode per folder, with its large files by name and its small files summed.
// Names are the bytes the file system gave (not necessarily UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw {

// A file kept by name.
struct FileRec {
  std::string name;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970
};

// The result for one directory. It owns its files and children; a directory
// the walk does not enter has no node at all.
struct DirNode {
  std::string name;  // the entry name; for the scanned folder, what the caller gave
  std::vector<FileRec> files;
  std::vector<DirNode> children;
  int64_t modified = 0;
  uint64_t small_bytes = 0;  // total size of the files below the threshold
  uint64_t small_count = 0;  // their number
  bool denied = false;       // the folder could not be read

  DirNode() = default;
  DirNode(DirNode&&) noexcept = default;
  DirNode& operator=(DirNode&&) noexcept = default;
  // Takes deep trees apart without recursion, so a folder chain thousands of
  // levels deep cannot exhaust the stack.
  ~DirNode();
};

}  // namespace tw
