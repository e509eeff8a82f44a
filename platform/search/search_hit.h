// One row of search results: a path the tool found, described for the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tw {

struct SearchHit {
  std::string path;    // as text (invalid UTF-8 replaced)
  std::string name;    // the last component, or the whole path when there is none
  std::string folder;  // the parent, written "~" or "~/rest" inside the home folder
  bool is_dir = false;
  std::optional<uint64_t> size;      // regular files only
  std::optional<uint64_t> modified;  // whole seconds since 1970; none before 1970

  // Reads the metadata without following a final link; a path whose
  // metadata cannot be read is still a hit, with is_dir false and neither
  // size nor modified.
  static SearchHit from_path(std::string_view path, const std::optional<std::string>& home);
};

// The parent folder's text, relative to `home` where it lies inside it.
std::string hit_folder_text(std::string_view parent, const std::optional<std::string>& home);

// [{"folder", "is_dir", "modified", "name", "path", "size"}...], null for an
// absent size or modified.
Json hits_to_json(const std::vector<SearchHit>& hits);

}  // namespace tw
