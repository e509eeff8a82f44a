/*
 * Describes a found path as a row of text and metadata, and turns rows into JSON. from_path()
 * works on the raw bytes for splitting and for lstat, and makes valid UTF-8 only for the stored
 * text, so a file with a badly encoded name is still found on disk.
 */
#include "platform/search/search_hit.h"

#include <sys/stat.h>

#include "core/message.h"
#include "platform/disk/disk_paths.h"

namespace tw {

namespace {

// The path without its last component; "/" when there is none.
std::string_view parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // A slash at index 0 means the parent is the root: "/tmp" gives "/", not an empty string.
  if (slash == std::string_view::npos || slash == 0) return "/";
  // The cut can leave doubled slashes behind: "/a//b" becomes "/a/", which the next loop trims to
  // "/a".
  path = path.substr(0, slash);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string hit_folder_text(std::string_view parent, const std::optional<std::string>& home) {
  if (home && !home->empty() && path_within(parent, *home)) {
    auto inner = path_components(parent);
    // path_within() has confirmed that the leading components are those of home. For
    // "/home/ann/Documents" and "/home/ann", two are skipped and "Documents" remains.
    size_t skip = path_components(*home).size();
    std::string rest;
    for (size_t i = skip; i < inner.size(); ++i) {
      if (!rest.empty()) rest += '/';
      rest.append(inner[i]);
    }
    return rest.empty() ? "~" : "~/" + lossy_utf8(rest);
  }
  return lossy_utf8(parent);
}

SearchHit SearchHit::from_path(std::string_view path, const std::optional<std::string>& home) {
  SearchHit hit;
  hit.path = lossy_utf8(path);
  std::string_view last = last_component(path);
  hit.name = lossy_utf8(last.empty() ? path : last);
  hit.folder = hit_folder_text(parent_of(path), home);
  struct stat st {};
  if (::lstat(std::string(path).c_str(), &st) == 0) {
    hit.is_dir = S_ISDIR(st.st_mode);
    if (S_ISREG(st.st_mode)) hit.size = static_cast<uint64_t>(st.st_size);
    // A negative time would wrap to a huge unsigned number, so it is left absent.
    if (st.st_mtim.tv_sec >= 0) hit.modified = static_cast<uint64_t>(st.st_mtim.tv_sec);
  }
  return hit;
}

Json hits_to_json(const std::vector<SearchHit>& hits) {
  Json out = Json::array();
  for (const auto& h : hits) {
    Json o = Json::object();
    o["path"] = h.path;
    o["name"] = h.name;
    o["folder"] = h.folder;
    o["is_dir"] = h.is_dir;
    o["size"] = h.size ? Json(*h.size) : Json(nullptr);
    o["modified"] = h.modified ? Json(*h.modified) : Json(nullptr);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tw
