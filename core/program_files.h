// Files the program keeps beside itself (helper programs, the web engine's
// shared object): found from where the running program lies, never from the
// current folder or the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The running program's own file (/proc/self/exe); nothing when unreadable.
std::optional<std::filesystem::path> running_program();

// Where a private file `name` of a program at `program` may lie, in order:
// the libexec folder of its install prefix (bin/tidewell ->
// libexec/tidewell/NAME), then the build folder's mirror of that layout
// (build/tidewell -> build/libexec/tidewell/NAME). `libexec` is the libexec
// folder relative to the prefix, or absolute (then the only place).
std::vector<std::filesystem::path> program_file_places(const std::filesystem::path& program,
                                                       const std::string& libexec, const std::string& name);

}  // namespace tw
