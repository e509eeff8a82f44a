// Every file of the data folder is read and written through here.
//
// The data folder is ours, but anything may sit in it under one of our names:
// a FIFO that would block a plain open() for good, or a symbolic link that
// would make a save overwrite whatever it points at. So:
// - a state file is opened without following a link and without blocking,
//   and read only when it is a regular file no larger than its reader's
//   limit; anything else is a broken file, and nothing is allocated for it;
// - a file is written whole: the new bytes go to a temporary file that is
//   created anew (never opened through a link or reused) under a name nobody
//   can guess, which is then renamed over the old one, so a reader (or a
//   crash) sees either the old file or the new one;
// - the lock file is opened the same careful way;
// - the temporary files an interrupted write left behind go at the next
//   start (remove_leftover_temps).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw {

struct WriteFailure {
  enum class Step { create_folder, write_temp, rename } step;
  std::filesystem::path path;  // the folder, the temporary file or the target
  std::string detail;          // the system's text for the error
};

struct ReadFailure {
  int code = 0;              // errno (ENOENT: there is no such file)
  std::string detail;        // the system's text, "not a regular file" or "file too large"
  bool not_regular = false;  // a link, FIFO, folder, device...: a broken file
  bool too_large = false;    // more bytes than the reader's limit: a broken file too

  // Something that is there but not a file its reader can have written.
  bool broken() const { return not_regular || too_large; }
};

// The most a state file may hold unless its reader names another limit.
// What we write is far smaller; a file larger than this was not written by
// us, and reading it whole could take more memory than there is.
inline constexpr uint64_t kStateFileMaxBytes = 4ull << 20;

// The temporary file's name as the format documents it: the last extension
// replaced by `tmp_ext` ("config.toml" with "toml.tmp" -> "config.toml.tmp";
// "ping.json" with "tmp" -> "ping.tmp"). A name without an extension gets
// ".tmp" appended. The file actually written carries a random part before
// the final ".tmp" (see write_state_file).
std::filesystem::path temp_path_for(const std::filesystem::path& path, std::string_view tmp_ext);

// Creates the parent folder, writes `bytes` to a new temporary file
// (temp_path_for's name with a random part: "config.toml.k3x7qadbm2zr.tmp"),
// syncs it and renames it over `path`. Whatever fails, no temporary file is
// left behind and the old file stays as it was. `mode` is the new file's
// permissions (less the umask); 0600 for what only its owner should read.
Result<void, WriteFailure> write_state_file(const std::filesystem::path& path, std::string_view bytes,
                                            std::string_view tmp_ext = "tmp", unsigned mode = 0644);

// The same for a file too large to hold in memory at once: `write_body`
// writes it to the temporary file's descriptor (it may write over what it
// wrote before, with pwrite) and returns false, errno set, when that failed.
Result<void, WriteFailure> write_state_file_with(const std::filesystem::path& path,
                                                 const std::function<bool(int fd)>& write_body,
                                                 std::string_view tmp_ext = "tmp", unsigned mode = 0644);

// Reads a whole state file: a link, a FIFO or anything else that is not a
// regular file is refused (not_regular) without blocking, and a file of more
// than `max_bytes` (too_large) before anything is read.
Result<std::string, ReadFailure> read_state_file(const std::filesystem::path& path,
                                                 uint64_t max_bytes = kStateFileMaxBytes);

// Reads the open descriptor `fd` whole, under the same rules (for a file
// opened relative to a folder's descriptor); always closes it. A file that
// grows past the limit while it is read is refused as well.
Result<std::string, ReadFailure> read_open_file(int fd, uint64_t max_bytes);

// Opens (creating it when missing) a lock file for flock(): never through a
// link, never blocking. A lock path taken by something that is not a regular
// file (a FIFO, a link) is replaced by a new empty file. Returns the
// descriptor (close-on-exec).
Result<int, ReadFailure> open_lock_file(const std::filesystem::path& path);

// Removes the temporary files ("*.tmp", not folders) that writes interrupted
// by a crash or a power cut left in `folder`. Call it at start, once this
// instance holds the lock, on each folder that state files are written to.
// Returns how many were removed.
size_t remove_leftover_temps(const std::filesystem::path& folder);

// The same for one file that lives in a folder other programs share
// (~/.config/autostart): removes only the temporary files that interrupted
// writes of `path` with `tmp_ext` left beside it, named as write_state_file
// names them (or by temp_path_for alone), and nothing else there.
size_t remove_leftover_temps_of(const std::filesystem::path& path, std::string_view tmp_ext = "tmp");

// strerror-style text of an errno value ("No such file or directory").
std::string errno_text(int code);

}  // namespace tw
