#include "platform/search/tool/users_files.h"

#include "platform/search/tool/search_plan.h"

namespace tw::find {

UsersFiles::UsersFiles(std::optional<std::string> home) {
  if (home && !home->empty() && (*home)[0] == '/') home_ = tidy_folder(*home);
}

std::optional<std::string_view> UsersFiles::below_home(std::string_view path) const {
  if (!home_) return std::nullopt;
  // Below "/", the whole path follows the home folder.
  if (*home_ == "/") return path;
  if (path.substr(0, home_->size()) != *home_) return std::nullopt;
  std::string_view rest = path.substr(home_->size());
  if (!rest.empty() && rest[0] != '/') return std::nullopt;
  return rest;
}

bool UsersFiles::holds(std::string_view path) const {
  auto rest = below_home(path);
  return rest && rest->find("/.") == std::string_view::npos;
}

std::string_view UsersFiles::hidden_prefix(std::string_view path) const {
  auto rest = below_home(path);
  if (!rest) return {};
  const size_t dot = rest->find("/.");
  if (dot == std::string_view::npos) return {};
  return path.substr(0, path.size() - rest->size() + dot + 2);
}

}  // namespace tw::find
