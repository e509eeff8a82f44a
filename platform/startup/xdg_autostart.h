// XDG autostart entries: the desktop's login items on Linux. A session
// starts every "*.desktop" file of ~/.config/autostart and /etc/xdg/autostart
// (a file in the user's folder takes the place of a system file of the same
// name), unless it is Hidden or has X-GNOME-Autostart-enabled=false.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/startup/autostart_item.h"

namespace tw {

struct DesktopEntry {
  bool has_entry_group = false;  // a [Desktop Entry] group was found
  std::optional<std::string> type;
  std::optional<std::string> name;
  // "Name[xx_YY]" and the like, by the locale in the brackets.
  std::map<std::string, std::string, std::less<>> localized_names;
  std::optional<std::string> exec;
  bool hidden = false;
  bool gnome_enabled = true;
};

// The keys of the [Desktop Entry] group that matter here; other groups are
// passed over.
DesktopEntry parse_desktop_entry(std::string_view text);

// The entry's name in the app's language ("zh-CN", "ja"), as the desktop
// picks it: Name[zh_CN], else Name[zh], else Name.
std::optional<std::string> entry_name(const DesktopEntry& entry, std::string_view language);

// The arguments of an Exec value: the value's escapes (\s \n \t \r \\)
// undone, then split at blanks, with double-quoted arguments whose \" \` \$
// and \\ are literal.
std::vector<std::string> split_exec(std::string_view exec);

// The program an Exec value starts: its first argument, or, behind "env",
// the first argument that is neither an option nor a VAR=value assignment;
// "%%" in it stands for "%".
std::optional<std::string> exec_program(std::string_view exec);

// One autostart file as read: its path, its text, and whether it is in the
// user's folder (true) or the system's.
struct AutostartFile {
  std::string path;
  std::string text;
  bool user = false;
  bool operator==(const AutostartFile&) const = default;
};

// The login-item records the files describe, in order: the user's entries
// by file name, then the system's that no user file replaces. A record's
// label is its file's name without ".desktop"; its app name is the entry's
// name in `language`. A user file that only switches a system entry off
// keeps the system entry's name and program. Programs are found through
// `search_path`.
std::vector<BackgroundTaskRecord> xdg_login_records(const std::vector<AutostartFile>& files, int64_t uid,
                                                    std::string_view search_path, std::string_view language);

inline constexpr std::string_view kSystemAutostartFolder = "/etc/xdg/autostart";

// The label of the app's own login entry in the user's autostart folder.
inline constexpr std::string_view kOwnLoginLabel = "com.tidewell.desktop.login";

// Reads the two folders directly (regular files and links to them, each at
// most 256 KiB).
std::vector<AutostartFile> read_autostart_folders(const std::optional<std::string>& home,
                                                  std::string_view system_folder = kSystemAutostartFolder);

}  // namespace tw
