// Every state file is written whole: the new bytes go to a temporary file
// beside it, which is then renamed over the old one, so a reader (or a crash)
// sees either the old file or the new one, never half of each.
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

// The temporary path: the last extension replaced by `tmp_ext`
// ("config.toml" with "toml.tmp" -> "config.toml.tmp"; "ping.json" with "tmp"
// -> "ping.tmp"). A name without an extension gets ".tmp" appended.
std::filesystem::path temp_path_for(const std::filesystem::path& path, std::string_view tmp_ext);

// Creates the parent folder, writes `bytes` to the temporary file (fsync'd)
// and renames it over `path`. On a failed rename the temporary file stays.
Result<void, WriteFailure> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             std::string_view tmp_ext = "tmp");

// Reads a whole file; the error is the system's text (errno kept in `code`).
struct ReadFailure {
  int code = 0;
  std::string detail;
};
Result<std::string, ReadFailure> read_file(const std::filesystem::path& path);

// strerror-style text of an errno value ("No such file or directory").
std::string errno_text(int code);

}  // namespace tw
