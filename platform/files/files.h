// File actions taken on the user's behalf, and the rules that keep them away
// from the system's own files. The Trash is the FreeDesktop Trash (an item is
// only ever renamed into it, never copied and deleted, and a symbolic link is
// moved as a link); opening uses the desktop's default handler; revealing
// asks the file manager over D-Bus and falls back to opening the folder.
// Every failure is a Message; all calls are synchronous and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw {

// Whether a path belongs to the system or to the skeleton of the home
// folder and so must never be moved to the Trash. Relative and empty paths
// are protected; "." and ".." are resolved by text before comparing.
bool is_protected_path(std::string_view path);
// The same with the home folder given (none: the home rules are skipped).
bool is_protected_path(std::string_view path, const std::optional<std::string>& home);

// The test that actions and the pages share: the path as given, and the
// place its folder really is (links on the way resolved, the item itself not
// followed), so "~/etc-link/passwd" is protected like /etc/passwd. The home
// folder counts under its own spelling and where it really is.
bool is_protected_where_it_is(std::string_view path);
bool is_protected_where_it_is(std::string_view path, const std::optional<std::string>& home);

// "swap" or "hibernation" for the system's virtual-memory files, else none.
std::optional<std::string> vm_file_kind(std::string_view path);

// Reads until the buffer is full or the file ends, retrying interrupted
// reads; the count read, or none on a read error.
std::optional<size_t> read_full(int fd, std::span<std::byte> buffer);

class FileActions {
 public:
  virtual ~FileActions() = default;

  // Refuses protected paths (is_protected_where_it_is: "error.disk.protected"
  // {path}) before touching
  // anything; otherwise moves the item to the Trash or fails with
  // "error.disk.trash_failed" {path, detail}.
  Status move_to_trash(const std::string& path);
  // "error.search.open_failed" {path, detail: "the file did not open"}.
  virtual Status open_path(const std::string& path) = 0;
  // Shows the item selected in a file-manager window. A missing item is
  // "error.disk.reveal_failed" {path, detail: "no such file"}; a dangling
  // link is not missing. When no file manager shows it and its folder opens
  // in nothing either: "error.disk.no_file_manager" {path}.
  virtual Status reveal_in_finder(const std::string& path) = 0;
  // What stands in for a security-scoped bookmark of a granted folder: the
  // folder's absolute path as bytes, once it is known to be a folder that
  // exists. Fails with "error.access.bookmark" {detail}.
  virtual Result<std::string> bookmark_data(const std::string& folder) = 0;

 protected:
  // The move itself, once the path has passed the protection rules.
  virtual Status trash_item(const std::string& path) = 0;
};

// The desktop's implementation (GIO and D-Bus), shared by the process.
FileActions& system_file_actions();

// The error values, shared by every implementation. `path` is the path as
// passed in, with invalid UTF-8 replaced.
Message protected_error(std::string_view path);
Message trash_error(std::string_view path, std::string_view detail);
Message open_error(std::string_view path);
Message reveal_error(std::string_view path);
Message no_file_manager_error(std::string_view path);
Message bookmark_error(std::string_view detail);

}  // namespace tw

namespace tw {

// The process-wide actions, under the names the modules use.
inline Status move_to_trash(const std::string& path) { return system_file_actions().move_to_trash(path); }
inline Status open_path(const std::string& path) { return system_file_actions().open_path(path); }
inline Status reveal_in_finder(const std::string& path) { return system_file_actions().reveal_in_finder(path); }
inline Result<std::string> bookmark_data(const std::string& folder) { return system_file_actions().bookmark_data(folder); }

}  // namespace tw
