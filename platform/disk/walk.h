// The directory walk: turns one folder into a tree of DirNode records. Large
// files are kept by name, small ones summed per folder, subfolders walked in
// parallel on the shared work pool. Symbolic links are never followed, the walk
// stays on the scan's devices, skips excluded folders, counts a file with
// several hard links once, and marks folders it may not read as denied.
//
// Two listings give the same result shape. The bulk listing (the default)
// reads each folder with getdents64 and asks statx only for the fields it
// uses; sizes are allocated sizes. The plain listing uses the directory reader
// and lstat, with logical sizes (file length) when the place asks for them.
// Names stay the bytes the file system gave, so a path rebuilt from them
// always names the same file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/disk/dir_node.h"

namespace tw {

// The walk's copy of a place's listing fields; read-only during the walk.
struct WalkSettings {
  std::vector<std::string> excluded;  // full paths the walk does not enter
  uint64_t small_file_threshold = 1048576;
  // Devices (st_dev) the walk may enter; none: every device.
  std::optional<std::unordered_set<uint64_t>> devices;
  bool plain_listing = false;
  bool logical_sizes = false;
};

// The progress of one walk: three lock-free counters.
struct ScanCounters {
  std::atomic<uint64_t> dirs{0};
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
};

// (device, file id) pairs of files with two or more links, seen so far.
class VisitedSet {
 public:
  // True when the pair is new (it is added).
  bool insert(uint64_t device, uint64_t file_id);

 private:
  struct Hash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
      return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
  };
  std::mutex lock_;
  std::unordered_set<std::pair<uint64_t, uint64_t>, Hash> seen_;
};

// Opens a directory for the walk: `parent_fd` is the parent's descriptor (or
// AT_FDCWD), `name` the entry name relative to it (or the full path), `path`
// always the full path. Returns a descriptor or -1 with errno set. Tests use
// it to refuse folders, since they run as root.
using DirOpener = std::function<int(int parent_fd, const char* name, const std::string& path, int flags)>;

// What every listing of one scan shares.
struct WalkContext {
  WalkContext(WalkSettings settings, ScanCounters& counters, const std::atomic<bool>& cancel)
      : settings(std::move(settings)), counters(counters), cancel(cancel) {}

  WalkSettings settings;
  ScanCounters& counters;
  const std::atomic<bool>& cancel;
  VisitedSet visited;
  DirOpener open_dir;  // empty: openat
};

// Walk the directory at `path` and everything below it; `name` and `modified`
// become the returned node's. Never fails: an unreadable folder is a node with
// `denied` set. Runs the folders below on the shared work pool and returns
// when all are done.
DirNode list_dir_bulk(WalkContext& context, const std::string& path, std::string name, int64_t modified);
DirNode list_dir_plain(WalkContext& context, const std::string& path, std::string name, int64_t modified);

// Whether the walk enters the directory at `path` on `device`.
bool accept_dir(const WalkSettings& settings, std::string_view path, std::optional<uint64_t> device);

// Whole seconds since 1970 of a file time; 0 before 1970 or for a nanosecond
// part of 1e9 or more.
int64_t mtime_secs(int64_t seconds, int64_t nanoseconds);

}  // namespace tw
