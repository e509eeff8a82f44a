/*
 * Reads accelerator text into a Shortcut and spells a Shortcut out again for the user, for
 * keybinder and for the desktop portal. It also builds the failures that callers need to tell
 * apart: each kind is marked by a "reason" parameter in the Message, which the matching predicate
 * reads back. The last function picks the portal or keybinder by the kind of session.
 */
#include "platform/shortcut/global_shortcut.h"

#include "platform/basics/basics.h"

#include <cctype>
#include <vector>

namespace tw {

namespace {

// Changes ASCII letters only, whatever the locale. Other bytes pass through unchanged, and
// parse_accelerator then refuses them.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Carries no "reason", so none of the predicates below takes a parse failure for one of the
// desktop's answers.
Message invalid(std::string_view text, std::string_view why) {
  return Message("error.unknown").with("detail", "shortcut \"" + std::string(text) + "\": " + std::string(why));
}

struct ModName {
  Modifier mod;
  const char* label;
  const char* keybinder;
  const char* trigger;
};
// The row order is the order in which all three spellings list modifiers, however the user typed
// them: "shift+ctrl+a" is labelled "Ctrl+Shift+A".
constexpr ModName kMods[] = {
    {kModCtrl, "Ctrl", "<Ctrl>", "CTRL"},
    {kModAlt, "Alt", "<Alt>", "ALT"},
    {kModShift, "Shift", "<Shift>", "SHIFT"},
    {kModSuper, "Super", "<Super>", "LOGO"},
};

// Keys whose label is not their keysym name with a capital first letter.
std::string key_label(const std::string& key) {
  if (key.size() == 1) return lower(key) == key ? std::string(1, static_cast<char>(std::toupper(key[0]))) : key;
  if (key.size() >= 2 && key[0] == 'f' && key[1] >= '1' && key[1] <= '9') return "F" + key.substr(1);
  std::string out = key;
  // Only the first letter changes: "space" becomes "Space" and "page_up" becomes "Page_up".
  out[0] = static_cast<char>(std::toupper(out[0]));
  return out;
}

}  // namespace

Result<Shortcut> parse_accelerator(std::string_view text) {
  Shortcut out;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    // Each "+" ends a part and the text after the last one is a part too, so parts is never empty,
    // even for empty text. "Alt+" gives "alt" and "", which fails below as having no key. Spaces
    // are kept, so "Ctrl + A" fails on "ctrl ".
    parts.push_back(lower(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& p = parts[i];
    uint32_t mod = 0;
    if (p == "ctrl" || p == "control") mod = kModCtrl;
    else if (p == "alt" || p == "option") mod = kModAlt;
    else if (p == "shift") mod = kModShift;
    else if (p == "super" || p == "meta" || p == "logo") mod = kModSuper;
    else return invalid(text, "\"" + p + "\" is not a modifier");
    // Aliases share a bit, so "Ctrl+Control+A" is refused as well.
    if (out.modifiers & mod) return invalid(text, "a modifier is named twice");
    out.modifiers |= mod;
  }
  const std::string& key = parts.back();
  if (key.empty()) return invalid(text, "no key");
  // Keeps "<", ">" and "+" out of the key, since they delimit modifiers in the strings built
  // below. Whether a key of that name exists is not checked here.
  for (char c : key) {
    bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return invalid(text, "\"" + key + "\" is not a key name");
  }
  out.key = key;
  return out;
}

std::string shortcut_label(const Shortcut& shortcut) {
  std::string out;
  for (const auto& m : kMods) {
    if (shortcut.modifiers & m.mod) out += std::string(m.label) + "+";
  }
  return out + key_label(shortcut.key);
}

std::string keybinder_string(const Shortcut& shortcut) {
  std::string out;
  for (const auto& m : kMods) {
    if (shortcut.modifiers & m.mod) out += m.keybinder;
  }
  // The key goes in as stored, in lowercase; only the user's label capitalizes it.
  return out + shortcut.key;
}

std::string portal_trigger(const Shortcut& shortcut) {
  std::string out;
  for (const auto& m : kMods) {
    if (shortcut.modifiers & m.mod) out += std::string(m.trigger) + "+";
  }
  return out + shortcut.key;
}

namespace {

// The failures that are not another program's hold on the key carry why in
// a "reason" parameter.
Message reasoned(std::string_view detail, const char* reason) {
  return Message("error.unknown").with("detail", detail).with("reason", reason);
}

// A Message without a "reason" matches no kind, so a key held by another program answers false to
// all four predicates.
bool failed_for(const Message& why, std::string_view reason) {
  const std::string* given = why.param("reason");
  return given && *given == reason;
}

}  // namespace

// Each error function and its predicate must use the same reason text; changing one alone would
// stop the failure from being recognized.
Message shortcuts_unavailable_error(std::string_view detail) { return reasoned(detail, "no_global_shortcuts"); }
bool shortcuts_unavailable(const Message& why) { return failed_for(why, "no_global_shortcuts"); }

Message shortcut_withdrawn_error(std::string_view detail) { return reasoned(detail, "withdrawn"); }
bool shortcut_withdrawn(const Message& why) { return failed_for(why, "withdrawn"); }

Message shortcut_not_given_error(std::string_view detail) { return reasoned(detail, "not_given"); }
bool shortcut_not_given(const Message& why) { return failed_for(why, "not_given"); }

Message shortcut_declined_error(std::string_view detail) { return reasoned(detail, "declined"); }
bool shortcut_declined(const Message& why) { return failed_for(why, "declined"); }

std::unique_ptr<GlobalShortcuts> make_session_shortcuts(const std::string& app_id) {
  // Only app_id is set here; the bus address and the description keep their PortalOptions
  // defaults.
  if (wayland_session()) return make_portal_shortcuts({.app_id = app_id});
  return make_keybinder_shortcuts();
}

}  // namespace tw
