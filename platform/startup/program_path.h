// Where a start-up item's program really is. A launcher (launchd, systemd,
// the desktop session) finds a bare program name through its own search
// path, so that is what we do too; a relative name is never looked up in our
// own working folder, which has nothing to do with the item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The search paths the launchers use for a bare name.
inline constexpr std::string_view kLaunchdSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";
inline constexpr std::string_view kSystemdSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The session's PATH, or the usual default when it is unset or empty.
std::string session_search_path();

// A name without "/" becomes the first executable regular file of that name
// in `search_path` (only absolute folders count; empty entries, which a shell
// reads as the working folder, are skipped). Found nothing, or any other text:
// the text as written.
std::string resolve_program(std::string_view program, std::string_view search_path);

// Whether the program can be examined and its status read (links followed):
// only absolute paths without NUL bytes.
bool program_exists(std::string_view program);

}  // namespace tw
