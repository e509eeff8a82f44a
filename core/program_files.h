// Files the program keeps beside itself (helper programs, the web engine's
// shared object): found from where the running program lies, never from the
// current folder or the environment, and only loaded or run when no one but
// root and this user could have put them there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The running program's own file (/proc/self/exe); nothing when unreadable.
std::optional<std::filesystem::path> running_program();

// Where a private file `name` of a program at `program` may lie, in order:
// the program's own folder's mirror of the installed layout (build/tidewell
// -> build/libexec/tidewell/NAME), then the libexec folder of its install
// prefix (bin/tidewell -> libexec/tidewell/NAME). The program's own folder
// comes first: the folder above a build folder may be anyone's. `libexec` is
// the libexec folder relative to the prefix, or absolute (then the only
// place). Callers look through find_program_file, which checks each place.
std::vector<std::filesystem::path> program_file_places(const std::filesystem::path& program,
                                                       const std::string& libexec, const std::string& name);

// Why the file at `path` must not be loaded or run, or nothing when it may:
// the file or a folder above it is owned by someone other than root and this
// user, or can be written by someone else. A folder with the sticky bit may
// be writable by all (as /tmp is): others can neither rename nor remove what
// it holds that is not theirs. Group write counts as someone else's unless
// the group is the owner's private one (its own name, no other members).
// Symbolic links on the way are checked, and so is where they lead.
std::optional<std::string> unsafe_program_file(const std::filesystem::path& path);

enum class ProgramFileUse { load, run };

// The first of the places that holds a regular file (one this user may
// execute, for `run`) that is safe to use; each place passed over as unsafe
// is logged with the reason. Nothing when no place qualifies.
std::optional<std::filesystem::path> find_program_file(const std::filesystem::path& program,
                                                       const std::string& libexec, const std::string& name,
                                                       ProgramFileUse use);

}  // namespace tw
