// Starting the app when the user logs in. The login agent is a small file in
// the user's own configuration that the desktop reads at the next login; it
// runs this program with "--tray". Enabling writes it whole (a crash leaves
// the old file or the new one, never half of one) and only when its content
// changed; disabling removes it. Every failure is "error.launch.failed"
// {detail}. On Linux the agent is the XDG autostart entry
// ~/.config/autostart/com.tidewell.desktop.login.desktop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw {

inline constexpr std::string_view kLoginAgentLabel = "com.tidewell.desktop.login";
inline constexpr std::string_view kLaunchArgument = "--tray";
// The entry is written whole through a temporary file of this extension.
inline constexpr std::string_view kEntryTempExtension = "tmp";

class LoginAgent {
 public:
  virtual ~LoginAgent() = default;
  virtual Status set_enabled(bool enable) = 0;
};

// "error.launch.failed" {detail}.
Message launch_failed(std::string_view detail);

// Where the Linux agent looks for the home folder and this program.
struct LoginAgentEnv {
  std::function<std::optional<std::filesystem::path>()> home;
  // The running program's path, or the system's text.
  std::function<Result<std::string, std::string>()> executable;
};
LoginAgentEnv system_login_env();

std::shared_ptr<LoginAgent> make_autostart_login_agent(LoginAgentEnv env = system_login_env());

// The entry's path under a home folder.
std::filesystem::path autostart_entry_path(const std::filesystem::path& home);

// Removes the temporary files that interrupted writes of the entry left
// beside it, and nothing of other programs there. For the start, once this
// instance holds its lock, as for the data folder.
void remove_leftover_entry_temps(const std::filesystem::path& home);

// The entry's bytes for a program: "[Desktop Entry]", "Type=Application",
// "Name=Tidewell", "Exec=" with the quoted program and " --tray",
// "X-GNOME-Autostart-enabled=true", each line ending in a line feed. A path
// holding "%" runs through "env" (the desktop would not find it otherwise).
// A path with a control character (it would add lines), that is not UTF-8 or
// that holds both "%" and "=" (the desktop could not run it) is refused.
Result<std::string> autostart_entry(std::string_view program);

// A program path as one quoted argument of an Exec line: '"', '`', '$' and
// '\' take a backslash inside the quotes, every backslash is then doubled
// as the entry's string rule asks, and '%' becomes "%%".
std::string quote_exec_argument(std::string_view program);

}  // namespace tw
