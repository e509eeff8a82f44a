// Path comparisons by components, the way users think of folder paths:
// "/a//b/" and "/a/b" are the same folder, "/a/bc" is not inside "/a/b".
// Paths are byte strings; nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The components of a path: a leading "/" as its own first component, then
// the names between separators. Empty pieces are dropped, and so is "." except
// as the first component of a relative path.
std::vector<std::string_view> path_components(std::string_view path);

// Same bytes, or the same components.
bool same_path(std::string_view a, std::string_view b);

// `path` equals `folder` or lies inside it, comparing whole components.
bool path_within(std::string_view path, std::string_view folder);

// `base` + "/" + `name`, without doubling a separator at the end of base.
std::string join_path(std::string_view base, std::string_view name);

// The last component of a path ("" for "/" or an empty path).
std::string_view last_component(std::string_view path);

}  // namespace tw
