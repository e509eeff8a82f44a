/*
 * Splits paths into components and compares, joins and shortens them as plain text. The
 * comparisons work on the split form, so repeated and trailing separators do not count. ".." is
 * kept as an ordinary name and not resolved.
 */
#include "platform/disk/disk_paths.h"

namespace tw {

// The views point into the caller's bytes, which must outlive the result. "/a//b/" gives "/", "a",
// "b", and "./a/./b" gives ".", "a", "b".
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view piece = path.substr(i, j - i);
    if (!piece.empty() && !(piece == "." && !out.empty())) out.push_back(piece);
    i = j + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return a == b || path_components(a) == path_components(b);
}

bool path_within(std::string_view path, std::string_view folder) {
  auto p = path_components(path);
  auto f = path_components(folder);
  // An empty folder would otherwise match every path, as the loop would have nothing to compare.
  if (f.empty() || f.size() > p.size()) return false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (p[i] != f[i]) return false;
  }
  return true;
}

std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out.append(base);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Repeated separators are down to one by now, so "//" ends here too, while "/a/b//" has become
  // "/a/b" and gives "b".
  if (path == "/") return {};
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tw
