// Test programs whose files must be in the name index include this: the
// index of every disk holds local disk file systems only, so a tree in a
// temporary folder on a tmpfs (a systemd tmp.mount, a container's --tmpfs
// /tmp) would never be in it. Such a tree is made in the test program's
// own folder, in the build tree, instead.
#pragma once

#include <filesystem>
#include <string>

#include "core/atomic_file.h"
#include "platform/disk/mounts.h"
#include "platform/search/tool/index_search.h"
#include "platform/search/tool/name_index.h"
#include "platform/search/tool/search_plan.h"

namespace tw::testing {

// Whether the tool's index of every disk would hold `folder`.
inline bool index_reaches(const std::string& folder) {
  auto table = read_file("/proc/self/mountinfo");
  if (!table.ok()) return false;
  auto mounts = parse_mountinfo(*table);
  auto all = find::plan_search(mounts, std::nullopt, std::nullopt);
  auto probe = find::NameIndex::parse(find::encode_name_index({}, all.roots, 0));
  return probe && find::index_covers(*probe, mounts, folder);
}

// Where to make a TempTree that the index reaches: the temporary folder
// where it can, else the folder of the running test program. Where neither
// is indexed, the temporary folder, and the cases that need the index say
// so and skip.
inline std::filesystem::path indexed_temp_folder() {
  std::error_code ec;
  auto temp = std::filesystem::canonical(std::filesystem::temp_directory_path(ec), ec);
  if (!ec && index_reaches(temp)) return temp;
  auto own = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (!ec && index_reaches(own)) return own;
  return std::filesystem::temp_directory_path();
}

}  // namespace tw::testing
