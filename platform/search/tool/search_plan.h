// Where a search walks. Without a folder it covers the local disk file
// systems (ext4, btrfs, xfs, vfat and their kind), never proc, sys, dev,
// tmpfs, overlay or network file systems. With a folder it covers that
// folder and the local file systems mounted inside it. Every walk stays on
// its own file system; each other mount it meets is either a root of its
// own or not searched at all, so nothing is listed twice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/disk/mounts.h"

namespace tw::find {

struct SearchPlan {
  std::vector<std::string> roots;
  // Mount points a walk does not enter (those among the roots are walked
  // from there).
  std::unordered_set<std::string> mount_points;
};

bool is_local_disk_fs(std::string_view fs_type);

// `root` as given; `canonical_root` the same folder with links resolved
// (mount points are written that way). Paths in the plan are spelt from
// `root`.
SearchPlan plan_search(const std::vector<MountEntry>& mounts, const std::optional<std::string>& root,
                       const std::optional<std::string>& canonical_root);

// The mount table now (empty when it cannot be read).
std::vector<MountEntry> current_mounts();

// The plan of a search of every disk; "/" alone when there is no mount
// table to read.
SearchPlan plan_everywhere(const std::vector<MountEntry>& mounts);

// Runs of "/" made one, and no "/" at the end (except for "/" itself).
std::string tidy_folder(std::string_view path);

}  // namespace tw::find
