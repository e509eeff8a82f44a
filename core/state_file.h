// Every file of the data folder is read and written through here.
//
// The data folder is ours, but anything may sit in it under one of our names:
// a FIFO that would block a plain open() for good, or a symbolic link that
// would make a save overwrite whatever it points at. So:
// - a state file is opened without following a link and without blocking,
//   and read only when it is a regular file; anything else is a broken file;
// - a file is written whole: the new bytes go to a temporary file that is
//   created anew (never opened through a link or reused) under a name nobody
//   can guess, which is then renamed over the old one, so a reader (or a
//   crash) sees either the old file or the new one;
// - the lock file is opened the same careful way;
// - the temporary files an interrupted write left behind go at the next
//   start (remove_leftover_temps).
#pragma once

#include <filesystem>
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
  std::string detail;        // the system's text, or "not a regular file"
  bool not_regular = false;  // a link, FIFO, folder, device...: a broken file
};

// The temporary file's name as the format documents it: the last extension
// replaced by `tmp_ext` ("config.toml" with "toml.tmp" -> "config.toml.tmp";
// "ping.json" with "tmp" -> "ping.tmp"). A name without an extension gets
// ".tmp" appended. The file actually written carries a random part before
// the final ".tmp" (see write_state_file).
std::filesystem::path temp_path_for(const std::filesystem::path& path, std::string_view tmp_ext);

// Creates the parent folder, writes `bytes` to a new temporary file
// (temp_path_for's name with a random part: "config.toml.k3x9q0d1m2zr.tmp"),
// syncs it and renames it over `path`. Whatever fails, no temporary file is
// left behind and the old file stays as it was. `mode` is the new file's
// permissions (less the umask); 0600 for what only its owner should read.
Result<void, WriteFailure> write_state_file(const std::filesystem::path& path, std::string_view bytes,
                                            std::string_view tmp_ext = "tmp", unsigned mode = 0644);

// Reads a whole state file: a link, a FIFO or anything else that is not a
// regular file is refused (not_regular) without blocking.
Result<std::string, ReadFailure> read_state_file(const std::filesystem::path& path);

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

// strerror-style text of an errno value ("No such file or directory").
std::string errno_text(int code);

}  // namespace tw
