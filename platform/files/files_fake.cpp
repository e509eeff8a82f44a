/*
 * Stands in for the desktop's file actions in tests. Each action first goes through record, which
 * notes the call and looks up a requested failure under one lock. The base class checks protection
 * before it calls trash_item, so a refused path leaves no call behind.
 */
#include "platform/files/files_fake.h"

#include <cstdio>

#include "core/atomic_file.h"

namespace tw {

FakeFileActions::FakeFileActions(std::optional<std::filesystem::path> trash_dir) : trash_dir_(std::move(trash_dir)) {}

void FakeFileActions::fail(const std::string& op, std::string detail) {
  std::lock_guard lock(mutex_);
  failing_[op] = std::move(detail);
}

std::vector<FakeFileActions::Call> FakeFileActions::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Notes the call; the failure detail when `op` is set to fail.
std::optional<std::string> FakeFileActions::record(const char* op, const std::string& path) {
  std::lock_guard lock(mutex_);
  calls_.push_back({op, path});
  auto it = failing_.find(op);
  if (it == failing_.end()) return std::nullopt;
  return it->second;
}

Status FakeFileActions::open_path(const std::string& path) {
  if (record("open", path)) return open_error(path);
  return {};
}

Status FakeFileActions::reveal_in_finder(const std::string& path) {
  if (record("reveal", path)) return reveal_error(path);
  return {};
}

Result<std::string> FakeFileActions::bookmark_data(const std::string& folder) {
  if (auto detail = record("bookmark", folder)) return bookmark_error(*detail);
  return folder;
}

Status FakeFileActions::trash_item(const std::string& path) {
  if (auto detail = record("trash", path)) return trash_error(path, *detail);
  // Without a folder the move succeeds and the item stays where it is.
  if (!trash_dir_) return {};
  std::error_code ec;
  // The error code is not read here: if the folder could not be made, the rename below fails and
  // reports it.
  std::filesystem::create_directories(*trash_dir_, ec);
  auto target = *trash_dir_ / std::filesystem::path(path).filename();
  // A rename cannot cross file systems, so trash_dir_ has to be on the item's own.
  if (std::rename(path.c_str(), target.c_str()) != 0) return trash_error(path, errno_text(errno));
  return {};
}

}  // namespace tw
