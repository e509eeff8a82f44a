// Files outside the data folder (the system's, the tests' fixtures) are read
// with read_file; everything of the data folder goes through
// core/state_file.h, which this header brings along.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/state_file.h"

namespace tw {

// The same as write_state_file (the older name, kept for existing callers).
inline Result<void, WriteFailure> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                    std::string_view tmp_ext = "tmp") {
  return write_state_file(path, bytes, tmp_ext);
}

// Reads a whole file, following links (/etc/os-release is one), but only a
// regular file of at most `max_bytes`, and without blocking on a FIFO; the
// error is the system's text (errno kept in `code`). Each reader of a file
// another program writes names the limit that fits what it reads.
Result<std::string, ReadFailure> read_file(const std::filesystem::path& path,
                                           uint64_t max_bytes = kStateFileMaxBytes);

}  // namespace tw
