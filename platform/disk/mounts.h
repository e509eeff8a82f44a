// The mount table of the running system as /proc/self/mountinfo gives it:
// one entry per mount, in the kernel's order, with the octal escapes of
// paths decoded. Places list removable volumes from it; the search tool picks
// the local file systems it walks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct MountEntry {
  uint64_t device = 0;  // st_dev of the mounted file system (makedev of major:minor)
  std::string root;     // the folder of the file system that is mounted ("/" unless a bind mount)
  std::string point;    // where it is mounted
  std::string fs_type;  // "ext4", "tmpfs", "fuse.sshfs", ...
};

// The most of the mount table read: some 100,000 mounts, far more than even
// a machine full of containers has.
inline constexpr uint64_t kMaxMountinfoBytes = 16ull << 20;

// Lines that do not have the fields of a mount are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Decodes the \ooo escapes mountinfo writes for space, tab, newline and backslash.
std::string unescape_mount_field(std::string_view field);

}  // namespace tw
