/*
 * Turns a mount table into the folders a search starts from and the mount points where each walk
 * stops. plan_search first spells mount points from the requested folder, then records them as
 * stops, and lastly keeps as roots the local disks not already shown by an earlier kept mount.
 * current_mounts supplies the table, and plan_everywhere adds a fallback.
 */
#include "platform/search/tool/search_plan.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "platform/disk/disk_paths.h"

namespace tw::find {

// The whole type must match, so "fuseblk" passes while "fuse" or "overlay" does not.
bool is_local_disk_fs(std::string_view type) {
  static constexpr std::string_view kLocal[] = {
      "ext2", "ext3",  "ext4",    "xfs",  "btrfs", "f2fs", "jfs",     "reiserfs", "nilfs2", "bcachefs", "zfs",
      "vfat", "msdos", "exfat",   "ntfs", "ntfs3", "hfs",  "hfsplus", "apfs",     "udf",    "iso9660",  "fuseblk"};
  return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

std::string tidy_folder(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

SearchPlan plan_search(const std::vector<MountEntry>& mounts, const std::optional<std::string>& root,
                       const std::optional<std::string>& canonical_root) {
  SearchPlan plan;
  const std::string base = root ? tidy_folder(*root) : std::string("/");
  const std::string canon = canonical_root ? tidy_folder(*canonical_root) : base;
  if (root) plan.roots.push_back(base);

  // A mount point as the walk spells it, or none when it lies outside.
  auto rebase = [&](const std::string& point) -> std::optional<std::string> {
    if (!path_within(point, canon)) return std::nullopt;
    // With canon "/home/ann" and base "/data/ann", "/home/ann/net" leaves "/net" and becomes
    // "/data/ann/net". tidy_folder removes the doubled slash, also when base is "/".
    std::string rest = point.substr(std::min(point.size(), canon.size()));
    return tidy_folder(base + "/" + rest);
  };

  // Each file system once: a bind mount of a folder that a kept mount of the
  // same device already shows adds nothing.
  std::vector<const MountEntry*> kept;
  for (const auto& m : mounts) {
    auto point = rebase(m.point);
    if (!point) continue;
    // Recorded before the type check, so that walks stop at proc or network mounts too; base
    // itself must stay enterable.
    if (*point != base) plan.mount_points.insert(*point);
    if (!is_local_disk_fs(m.fs_type) || (root && *point == base)) continue;
    bool shown = std::any_of(kept.begin(), kept.end(), [&](const MountEntry* k) {
      return k->device == m.device && path_within(m.root, k->root);
    });
    if (shown) continue;
    // A later mount on the same point hides the earlier one.
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const MountEntry* k) { return k->point == m.point; }),
               kept.end());
    // Points into `mounts`, which outlives this list.
    kept.push_back(&m);
  }
  for (const MountEntry* k : kept) {
    // Only mounts that rebase accepted were kept, so this has a value.
    std::string point = *rebase(k->point);
    if (std::find(plan.roots.begin(), plan.roots.end(), point) == plan.roots.end()) plan.roots.push_back(point);
  }
  return plan;
}

std::vector<MountEntry> current_mounts() {
  if (auto text = read_file("/proc/self/mountinfo", kMaxMountinfoBytes); text.ok()) return parse_mountinfo(*text);
  return {};
}

SearchPlan plan_everywhere(const std::vector<MountEntry>& mounts) {
  SearchPlan plan = plan_search(mounts, std::nullopt, std::nullopt);
  // A table that lists no local disk leaves the roots empty; only an empty table falls back to
  // "/".
  if (plan.roots.empty() && mounts.empty()) plan.roots.push_back("/");
  return plan;
}

}  // namespace tw::find
