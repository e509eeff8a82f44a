// The benchmarks' scan: the scan job's root check, walk settings, listing and
// tree build, without its progress and timings.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "modules/disk_usage/tree/scan_tree.h"
#include "modules/disk_usage/scan_job.h"

namespace tw::bench {

// The tree of `root`, with `counters` filled; none, after a line on standard
// error, when the root cannot be scanned.
inline std::optional<ScanTree> scan_folder(const std::string& root, ScanCounters& counters) {
  auto examined = examine_scan_root(root);
  if (!examined.ok()) {
    std::fprintf(stderr, "[bench] cannot scan: %s\n", examined.error().text().c_str());
    return std::nullopt;
  }
  Place place;
  place.root = root;
  std::atomic<bool> cancel{false};
  WalkContext ctx(walk_settings_for(place, examined->device), counters, cancel);
  ScanTree tree(root);
  tree.roll_up(walk_place(ctx, root, examined->modified));
  return tree;
}

}  // namespace tw::bench
