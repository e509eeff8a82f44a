/*
 * Decides from the text of a path whether it belongs to the user's own files. The public queries
 * go through below_home, which cuts off the home folder, and then look for "/." in the rest.
 * names_in does that work once per folder, so that checking a name against its answer needs no
 * path to be joined.
 */
#include "platform/search/tool/users_files.h"

#include <algorithm>

#include "platform/search/tool/search_plan.h"

namespace tw::find {

UsersFiles::UsersFiles(std::optional<std::string> home) {
  // A missing, empty or relative home leaves home_ unset, and then every query answers no.
  if (home && !home->empty() && (*home)[0] == '/') home_ = tidy_folder(*home);
}

std::optional<std::string_view> UsersFiles::below_home(std::string_view path) const {
  if (!home_) return std::nullopt;
  // Below "/", the whole path follows the home folder.
  if (*home_ == "/") return path;
  if (path.substr(0, home_->size()) != *home_) return std::nullopt;
  std::string_view rest = path.substr(home_->size());
  // "/home/meg" starts with "/home/me" too, but leaves "g", so it is a sibling and not inside.
  if (!rest.empty() && rest[0] != '/') return std::nullopt;
  return rest;
}

bool UsersFiles::holds(std::string_view path) const {
  auto rest = below_home(path);
  return rest && rest->find("/.") == std::string_view::npos;
}

bool UsersFiles::holds(std::string_view folder, std::string_view name) const { return holds(names_in(folder), name); }

UsersFiles::NamesIn UsersFiles::names_in(std::string_view folder) const {
  if (auto rest = below_home(folder)) {
    return rest->find("/.") == std::string_view::npos ? NamesIn::visible : NamesIn::none;
  }
  // Outside the home folder, a name there is the user's own only when it
  // is the home folder itself.
  if (!home_) return NamesIn::none;
  const std::string_view home = *home_;
  const size_t slash = home.rfind('/');
  // For a home of "/me" the slash is at 0, and max keeps one byte so that the parent reads "/" and
  // not "".
  return slash != std::string_view::npos && home.substr(0, std::max<size_t>(slash, 1)) == folder ? NamesIn::home
                                                                                                 : NamesIn::none;
}

bool UsersFiles::holds(NamesIn folder, std::string_view name) const {
  switch (folder) {
    case NamesIn::visible: return !name.starts_with('.');
    case NamesIn::home: return home_ && std::string_view(*home_).substr(home_->rfind('/') + 1) == name;
    case NamesIn::none: break;
  }
  return false;
}

std::string_view UsersFiles::hidden_prefix(std::string_view path) const {
  auto rest = below_home(path);
  if (!rest) return {};
  const size_t dot = rest->find("/.");
  if (dot == std::string_view::npos) return {};
  // With home "/home/me", "/home/me/src/.a/b" has 17 bytes, rest has 9 and dot is 4: 17 - 9 + 4 +
  // 2 = 14, which gives "/home/me/src/.". The result is a view into the caller's path.
  return path.substr(0, path.size() - rest->size() + dot + 2);
}

}  // namespace tw::find
