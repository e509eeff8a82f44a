// Granted folders: inside an app sandbox the app may read only folders the
// user picked in a folder dialog. Each pick is remembered across runs as a
// bookmark in "disk_access.json" and resolved once per process; outside the
// sandbox every folder counts as granted and nothing is read or stored.
//
// Linux has no security-scoped bookmarks; the stand-in bookmark is the
// folder's absolute path, which resolves while the folder exists.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw {

// The bookmarks of the platform.
struct BookmarkService {
  struct Resolved {
    std::string path;
    bool stale = false;
  };
  // Bookmark bytes for a folder, or "error.access.bookmark" {detail}.
  std::function<Result<std::string>(const std::string& path)> make;
  std::function<std::optional<Resolved>(std::string_view bytes)> resolve;
  // Starts access to a resolved folder; false when refused.
  std::function<bool(const std::string& path)> start_access;

  static BookmarkService system();
};

// One remembered folder: its path and its bookmark in lower-case hex.
struct Kept {
  std::string path;
  std::string bookmark;
  bool operator==(const Kept&) const = default;
};

inline constexpr size_t KEPT_FOLDERS_MAX = 12;

class GrantedFolders {
 public:
  struct Config {
    bool sandboxed = false;
    std::filesystem::path file;  // "disk_access.json"; empty outside the sandbox
    BookmarkService bookmarks;
  };
  explicit GrantedFolders(Config config) : config_(std::move(config)) {}

  // Reads the file and starts access to its folders, once; later calls wait
  // for the first and do nothing.
  void load();
  // Equal to or inside a granted folder (whole components); always true
  // outside the sandbox.
  bool is_granted(std::string_view path);
  // Records a folder the user picked (no effect outside the sandbox).
  void grant(const std::string& path);

  std::vector<Kept> kept();
  std::vector<std::string> granted();

 private:
  Config config_;
  std::once_flag loaded_;
  std::mutex lock_;
  std::vector<Kept> kept_;
  std::vector<std::string> granted_;
};

// The process's one list, loaded on first use.
GrantedFolders& shared_granted_folders();
void load_granted_folders();
bool is_folder_granted(std::string_view path);
void grant_folder(const std::string& path);

std::string hex_encode(std::string_view bytes);
// Two characters per byte, either case; none for an odd length or a bad digit.
std::optional<std::string> hex_decode(std::string_view text);
// A JSON array of {path, bookmark}; anything else gives an empty list.
std::vector<Kept> parse_kept(std::string_view text);
// Pretty-printed, no final newline; stops (keeping the old file) when a path
// is not UTF-8; failures are silent.
void write_granted_folders(const std::filesystem::path& file, const std::vector<Kept>& kept);

}  // namespace tw
