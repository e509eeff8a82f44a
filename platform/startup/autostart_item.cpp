/*
 * Writes start-up records as JSON, with null for a value a record lacks, and works out facts that
 * hang on a program's path: its app bundle name, whether it lies in a Trash folder, and its
 * signature verdict. Verdicts travel beside the items: check_signatures returns a list matched to
 * them by position, and clear_own_unsigned edits that list by the same positions, so the items
 * must not be reordered between the two calls.
 */
#include "platform/startup/autostart_item.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "core/message.h"
#include "platform/startup/launchd.h"

namespace tw {

std::string_view serialize_item_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::user_agent: return "user_agent";
    case ItemKind::global_agent: return "global_agent";
    case ItemKind::daemon: return "daemon";
    case ItemKind::scheduled_task: return "scheduled_task";
    case ItemKind::login_item: return "login_item";
  }
  // Reached only by a value outside the enum, since every declared kind returns above.
  return "user_agent";
}

Result<std::string, std::string> path_to_json_string(std::string_view path) {
  if (!valid_utf8(path)) return Err{std::string("path contains invalid UTF-8 characters")};
  return std::string(path);
}

namespace {

// Paths reach the page as text. The sources only produce UTF-8 paths; should
// one not be, the page still gets a readable path (with U+FFFD) rather than
// losing the whole list.
OrderedJson path_value(std::string_view path) {
  auto text = path_to_json_string(path);
  return text.ok() ? OrderedJson(*text) : OrderedJson(lossy_utf8(path));
}

OrderedJson optional_path(const std::optional<std::string>& path) {
  return path ? path_value(*path) : OrderedJson(nullptr);
}

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson item_to_json(const AutostartItem& item) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = std::string(serialize_item_kind(item.kind));
  out["label"] = item.label;
  out["developer"] = optional_text(item.developer);
  out["app_name"] = optional_text(item.app_name);
  out["program"] = optional_path(item.program);
  out["program_exists"] = item.program_exists;
  out["program_in_trash"] = item.program_in_trash;
  out["location"] = path_value(item.location);
  out["reveal"] = optional_path(item.reveal);
  out["run_at_load"] = item.run_at_load;
  out["keep_alive"] = item.keep_alive;
  out["interval_seconds"] = item.interval_seconds ? OrderedJson(*item.interval_seconds) : OrderedJson(nullptr);
  out["enabled"] = item.enabled;
  out["running"] = item.running ? OrderedJson(*item.running) : OrderedJson(nullptr);
  out["signature"] = serialize_signature(item.signature);
  return out;
}

OrderedJson items_to_json(const std::vector<AutostartItem>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(item_to_json(item));
  return out;
}

std::optional<std::string> app_name_of(std::string_view path) {
  size_t at = path.find(".app");
  if (at == std::string_view::npos) return std::nullopt;
  // The slash is sought backwards from the match, so later folders play no part: in
  // "/Applications/Example.app/Contents" the match is at 21, the slash at 13, and the 7 characters
  // from 14 give "Example".
  size_t slash = path.rfind('/', at);
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  if (at == start) return std::nullopt;
  return std::string(path.substr(start, at - start));
}

namespace {

// Whether `path` lies under `folder`, comparing whole components.
bool under(std::string_view path, const std::filesystem::path& folder) {
  std::filesystem::path p{std::string(path)};
  auto pi = p.begin();
  for (auto fi = folder.begin(); fi != folder.end(); ++fi) {
    if (fi->empty()) continue;  // a trailing separator
    while (pi != p.end() && pi->empty()) ++pi;
    // A path that runs out before the folder does is not under it, while one equal to the folder
    // passes. Whole components keep ".Trashcan" from matching ".Trash".
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  return true;
}

// "/.Trash-" followed by digits and "/": the FreeDesktop trash at the top of
// a volume other than the home folder's.
bool has_volume_trash(std::string_view path) {
  for (size_t at = path.find("/.Trash-"); at != std::string_view::npos; at = path.find("/.Trash-", at + 1)) {
    // The marker is 8 characters long. "/.Trash-1000/files" counts 4 digits and stops at the
    // slash, while "/.Trash-10x/files" stops at "x" and the search moves on to a later marker.
    size_t i = at + 8, digits = 0;
    while (i < path.size() && std::isdigit(static_cast<unsigned char>(path[i]))) ++i, ++digits;
    if (digits > 0 && i < path.size() && path[i] == '/') return true;
  }
  return false;
}

}  // namespace

bool in_trash(std::string_view path, const std::optional<std::string>& home) {
  if (path.find("/.Trash/") != std::string_view::npos) return true;
  if (has_volume_trash(path)) return true;
  // An empty home would make the two folders below relative, and a relative path such as
  // ".Trash/x" would then match.
  if (!home || home->empty()) return false;
  std::filesystem::path h(*home);
  return under(path, h / ".Trash") || under(path, h / ".local/share/Trash");
}

std::vector<std::optional<Signature>> check_signatures(const std::vector<AutostartItem>& items,
                                                       const SignatureChecker& checker) {
  std::vector<ProgramRef> programs;
  programs.reserve(items.size());
  // Each entry points into the item's own string, so the items have to stay unchanged until the
  // check returns. A null pointer stands for an item without a program.
  for (const auto& item : items) programs.push_back({item.program ? &*item.program : nullptr, item.program_exists});
  return check_program_signatures(programs, checker);
}

void clear_own_unsigned(const std::vector<AutostartItem>& items, std::vector<std::optional<Signature>>& verdicts,
                        const std::optional<std::string>& own_program) {
  if (!own_program) return;
  for (size_t i = 0; i < items.size() && i < verdicts.size(); ++i) {
    const bool own = items[i].program && same_item_path(*items[i].program, *own_program);
    // Only an unsigned verdict is dropped, which leaves the item with no verdict. same_item_path
    // lets a doubled or trailing slash in either path pass.
    if (own && verdicts[i] && std::holds_alternative<Signature::Unsigned>(verdicts[i]->verdict)) verdicts[i].reset();
  }
}

}  // namespace tw
