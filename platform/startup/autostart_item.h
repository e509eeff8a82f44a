// One thing that starts on its own at boot or login, as the start-up pages
// and the watch show it, and the JSON form they receive.
//
// The macOS edition reads launchd jobs and the login-item database; on Linux
// the same records come from systemd units (agents and daemons) and XDG
// autostart entries (login items). See startup_source.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/signature/signature.h"
#include "platform/signature/signature_checker.h"

namespace tw {

enum class ItemKind { user_agent, global_agent, daemon, scheduled_task, login_item };

std::string_view serialize_item_kind(ItemKind kind);

struct AutostartItem {
  ItemKind kind = ItemKind::user_agent;
  std::string label;
  std::optional<std::string> developer;
  std::optional<std::string> app_name;
  std::optional<std::string> program;
  bool program_exists = false;
  bool program_in_trash = false;
  std::string location;
  std::optional<std::string> reveal;
  bool run_at_load = false;
  bool keep_alive = false;
  std::optional<uint64_t> interval_seconds;
  bool enabled = false;
  std::optional<bool> running;
  std::optional<Signature> signature;

  AutostartItem clone() const { return *this; }
  bool operator==(const AutostartItem&) const = default;
};

// One record of the login-item database dump.
struct BackgroundTaskRecord {
  std::optional<int64_t> uid;
  // The item's label.
  std::optional<std::string> name;
  // The name to show for it, where the record has one of its own (an XDG
  // entry's Name=); otherwise it comes from the program's path.
  std::optional<std::string> app_name;
  std::optional<std::string> developer;
  std::optional<std::string> url_path;
  uint64_t type_code = 0;
  bool enabled = false;
  // The program the record starts when that is not the record's own path:
  // an XDG autostart entry names its program on its Exec line. The macOS
  // dump never sets it (there the item's path is the program).
  std::optional<std::string> program;
  // Set for records that name their program themselves (XDG entries): then
  // no program means the record starts nothing, not that its path is run.
  bool names_program = false;

  bool operator==(const BackgroundTaskRecord&) const = default;
};

// The item object, every key always written, in the declared order.
OrderedJson item_to_json(const AutostartItem& item);
OrderedJson items_to_json(const std::vector<AutostartItem>& items);

// A path as a JSON string; fails with "path contains invalid UTF-8
// characters" for bytes that are not UTF-8.
Result<std::string, std::string> path_to_json_string(std::string_view path);

// The name of the ".app" bundle a path lies in: the text between the last
// "/" before the first ".app" and that ".app". None when there is none.
std::optional<std::string> app_name_of(std::string_view path);

// Whether a path lies in a Trash folder: a macOS ".Trash" anywhere, a
// FreeDesktop per-volume ".Trash-UID", or the home folder's ".Trash" or
// ".local/share/Trash" (compared by path components).
bool in_trash(std::string_view path, const std::optional<std::string>& home);

// One verdict per item in item order; only items with an existing program
// are checked, each distinct program once.
std::vector<std::optional<Signature>> check_signatures(const std::vector<AutostartItem>& items,
                                                       const SignatureChecker& checker);

// Our own program is no stranger: where no package vouches for it (a build
// installed from source) its "unsigned" verdict is dropped, so it is not
// shown as a warning. A package's verdict on it stands.
void clear_own_unsigned(const std::vector<AutostartItem>& items, std::vector<std::optional<Signature>>& verdicts,
                        const std::optional<std::string>& own_program);

}  // namespace tw
