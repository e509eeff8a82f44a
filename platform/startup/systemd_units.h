// systemd service units: the agents and daemons of a Linux system. The user
// manager's units stand in for launch agents (the user's own in
// ~/.config/systemd/user, everyone's in /etc/systemd/user) and the system
// manager's for launch daemons (/etc/systemd/system). A unit counts when its
// file sits in one of those folders or is linked from one of their
// "*.wants" / "*.requires" folders, which is how a unit is set to start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/startup/autostart_item.h"

namespace tw {

// What a unit's files say, the main file first, then its drop-ins.
struct UnitSettings {
  std::vector<std::string> exec_start;  // the ExecStart= values in effect
  std::optional<std::string> restart;
  bool has_install = false;  // an [Install] section with WantedBy/RequiredBy/Alias/Also
};

// Applies one unit file or drop-in: ExecStart= adds a command and an empty
// ExecStart= clears the list; lines joined at a trailing backslash.
void apply_unit_text(std::string_view text, UnitSettings& settings);

// A command line split as systemd does: blanks separate words, single and
// double quotes group, a backslash takes the next character.
std::vector<std::string> split_command_line(std::string_view line);

// The program of the first ExecStart= command, its "@-:+!" prefixes taken off.
std::optional<std::string> unit_program(const UnitSettings& settings);

// Restart= values under which systemd keeps a service running.
bool restart_keeps_alive(std::string_view restart);

// "systemctl list-unit-files --no-legend": unit -> state ("enabled", ...).
std::map<std::string, std::string> parse_unit_file_states(std::string_view text);
// "systemctl list-units --state=running --no-legend --plain": unit names.
std::set<std::string> parse_running_units(std::string_view text);
// Whether a unit-file state lets the unit start ("disabled", "masked" and
// "bad" do not).
bool unit_state_enabled(std::string_view state);

// A unit found in a folder: its name, the path it was found under (the file,
// or the link in a wants folder), and whether a wants/requires link names it.
struct FoundUnit {
  std::string name;
  std::string path;
  bool wanted = false;
  bool operator==(const FoundUnit&) const = default;
};
// The service units of one folder, by name; each name once (the folder's own
// file before a link to it). Alias links (a link to a unit of another name)
// are left out.
std::vector<FoundUnit> find_units(const std::filesystem::path& folder);

struct UnitContext {
  std::optional<std::string> home;
  // States from systemctl; empty when systemd does not run here, and then a
  // unit counts as enabled when it is linked into a target or has no
  // [Install] section (so it cannot be switched), unless it is masked.
  std::map<std::string, std::string> states;
  std::set<std::string> running;
};

// The item of one unit, or none when its file cannot be read. A masked unit
// (a link to /dev/null) is listed, switched off.
std::optional<AutostartItem> unit_item(const FoundUnit& unit, const std::filesystem::path& folder, ItemKind kind,
                                       const UnitContext& context);

}  // namespace tw
