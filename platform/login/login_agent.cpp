#include "platform/login/login_agent.h"

#include "core/state_file.h"
#include "core/utf8.h"

namespace tw {

Message launch_failed(std::string_view detail) { return Message("error.launch.failed").with("detail", detail); }

std::filesystem::path autostart_entry_path(const std::filesystem::path& home) {
  return home / ".config" / "autostart" / (std::string(kLoginAgentLabel) + ".desktop");
}

void remove_leftover_entry_temps(const std::filesystem::path& home) {
  remove_leftover_temps_of(autostart_entry_path(home), kEntryTempExtension);
}

std::string quote_exec_argument(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

Result<std::string> autostart_entry(std::string_view program) {
  for (unsigned char c : program) {
    if (c < 0x20 || c == 0x7f) return launch_failed("the program's path holds a control character");
  }
  if (!valid_utf8(program)) return launch_failed("the program's path is not valid UTF-8");
  // GLib-based sessions look for the Exec line's first word as written, "%%"
  // and all, before they turn "%%" into "%", and skip the entry when no such
  // file exists. So a path with "%" is handed to env, which the session finds
  // and which runs the path once "%%" has become "%". env would take a word
  // with "=" for a variable to set, so such a path cannot go that way.
  const bool through_env = program.find('%') != std::string_view::npos;
  if (through_env && program.find('=') != std::string_view::npos)
    return launch_failed("the program's path holds both \"%\" and \"=\", which the desktop cannot start");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tidewell\n"
         "Exec=" +
         std::string(through_env ? "env " : "") + quote_exec_argument(program) + " " + std::string(kLaunchArgument) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace tw
