// The small platform services that the host, the shell and many modules
// share: where the data folder is, the current time, the system's version tag,
// the user's home folder and "data:" addresses. None of them creates a folder
// or writes a file (except the removal of the legacy popups file), none logs,
// and none fails: missing values become documented fallbacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The data folder: $XDG_DATA_HOME/Tidewell, else ~/.local/share/Tidewell, else
// Tidewell in the temporary folder when no home folder can be found. It is
// not created here.
std::filesystem::path data_dir();
// A file directly inside the data folder.
std::filesystem::path data_file(std::string_view name);
// Whole seconds since 1970 (UTC); 0 when the clock is set before that.
uint64_t now_secs();
// "linux-" and the system's major version ("linux-12"), or "linux-unknown".
std::string os_version();
// The user's home folder, or none. Inside an app sandbox only the password
// database counts; elsewhere HOME first.
std::optional<std::filesystem::path> home_dir();
// Whether APP_SANDBOX_CONTAINER_ID is set (to any value, the empty one too).
bool is_sandboxed();
// "data:" + media type + ";base64," + the bytes in standard base64.
std::string data_url(std::string_view media_type, std::string_view bytes);
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);
// Whether this is a Wayland session, the one answer every part that differs
// there (the global shortcut, the idle time) goes by: XDG_SESSION_TYPE when
// it says "wayland" or "x11", else whether WAYLAND_DISPLAY is set. A session
// typed "wayland" counts even without WAYLAND_DISPLAY, since X clients then
// run on XWayland, which sees keys and input only while its own windows have
// the focus; a compositor started from a text console (type "tty") is known
// by its socket.
bool wayland_session();
// Deletes "popups.json" that an earlier version left in the data folder;
// any failure is ignored.
void remove_legacy_popups();

// Pure parts, kept apart so they can be tested with tables.
namespace basics_internal {
// The data folder from what the environment says. `xdg_data_home` counts only
// when it is an absolute path; `home` only when not empty.
std::filesystem::path resolve_data_dir(std::optional<std::string_view> xdg_data_home,
                                       std::optional<std::filesystem::path> home,
                                       const std::filesystem::path& temp_dir);
// The OS tag of an os-release text: its VERSION_ID up to the first ".",
// when every character of that part is an ASCII digit.
std::string os_tag_from_os_release(std::string_view text);
// The tag of a version text such as "12" or "22.04".
std::string os_tag_from_version(std::string_view version);
// wayland_session() from XDG_SESSION_TYPE and WAYLAND_DISPLAY.
bool wayland_session(std::optional<std::string_view> session_type, std::optional<std::string_view> wayland_display);
}  // namespace basics_internal

}  // namespace tw
