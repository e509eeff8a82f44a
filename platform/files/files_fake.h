// File actions for tests: records every call, fails on request, and "moves
// to the Trash" by renaming into a folder of the test's own (when given).
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace tw {

class FakeFileActions final : public FileActions {
 public:
  struct Call {
    std::string op;  // "trash", "open", "reveal", "bookmark"
    std::string path;
    bool operator==(const Call&) const = default;
  };

  explicit FakeFileActions(std::optional<std::filesystem::path> trash_dir = std::nullopt);

  // Every later call of `op` fails with `detail` (for trash: the detail of
  // "error.disk.trash_failed"; for the others their fixed errors).
  void fail(const std::string& op, std::string detail = "refused");
  std::vector<Call> calls() const;

  Status open_path(const std::string& path) override;
  Status reveal_in_finder(const std::string& path) override;
  Result<std::string> bookmark_data(const std::string& folder) override;

 protected:
  Status trash_item(const std::string& path) override;

 private:
  std::optional<std::string> record(const char* op, const std::string& path);

  std::optional<std::filesystem::path> trash_dir_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, std::string> failing_;
};

}  // namespace tw
