// The watch's state file, "startup-watch.json": the keys of the start-up
// items seen at the last scan and the items reported as new and not yet
// acknowledged. Its layout is part of the file format, so it is written byte
// for byte the same way every time; a file that cannot be read exactly as
// written counts as no file at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/signature/signature.h"
#include "platform/startup/autostart_item.h"

namespace tw {

struct NewItem {
  ItemKind kind = ItemKind::user_agent;
  std::string label;
  std::optional<std::string> app_name;
  std::optional<std::string> program;
  std::string location;
  std::optional<Signature> signature;
  uint64_t seen = 0;

  bool operator==(const NewItem&) const = default;
};

struct StartwatchState {
  // None until the first scan has run.
  std::optional<std::set<std::string>> known;
  // Oldest first.
  std::vector<NewItem> pending;

  bool operator==(const StartwatchState&) const = default;
};

// "UserAgent", "GlobalAgent", "Daemon", "ScheduledTask", "LoginItem".
std::string_view item_key_kind(ItemKind kind);

// The kind's key name, the location and the program (nothing when none),
// joined by "|". Text that is not UTF-8 becomes U+FFFD, as the file holds it.
std::string item_key(const AutostartItem& item);

// The pending entry for an item found new.
NewItem new_item_from(const AutostartItem& item, std::optional<Signature> signature, uint64_t seen);

// The object the pages and the "new" event receive (keys in byte order).
Json new_item_json(const NewItem& item);

// The default state for a missing, unreadable or invalid file.
StartwatchState load_startwatch_state(const std::filesystem::path& path);
StartwatchState parse_startwatch_state(std::string_view text);

// The file's text: two-space indented, members in declaration order.
std::string startwatch_state_text(const StartwatchState& state);
// Writes the text through a temporary file and a rename; failures leave the
// file as it was and are only logged.
void save_startwatch_state(const std::filesystem::path& path, const StartwatchState& state);

}  // namespace tw
