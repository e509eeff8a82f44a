/*
 * Admits a path once either module answers ok, whatever value comes with it, and skips the second
 * call when the first succeeds.
 */
#include "app/peek/shown_check.h"

namespace tw {

Status ensure_path_shown(const ModuleCall& call, const std::string& path) {
  Json args{{"path", path}};
  auto search = call("search.files", "check_shown", args);
  if (search.ok()) return {};
  if (call("disk.usage", "check_shown", args).ok()) return {};
  return search.error();
}

}  // namespace tw
