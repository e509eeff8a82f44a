/*
 * Turns a snapshot of the app's state into a list of menu entries, and turns the id of a clicked
 * entry into the action to carry out. The two halves share nothing but the id strings: the builder
 * and the row tables write them, and tray_action_for compares against them, so an id has to be
 * changed in both places. Labels come from the caller's lookup, by catalogue key. Nothing here
 * keeps state, so the same inputs and texts give an equal menu.
 */
#include "app/tray/tray_menu.h"

#include <string>

#include "app/i18n/catalogues.h"

namespace tw {

MenuEntry MenuEntry::item(std::string id, std::string text, bool enabled) {
  return MenuEntry{Kind::item, std::move(id), std::move(text), enabled, {}};
}

MenuEntry MenuEntry::separator() { return MenuEntry{Kind::separator, "", "", true, {}}; }

namespace {

// One submenu row: the id a click reports and the catalogue key of its label. An id that
// tray_action_for does not know gives a row that does nothing.
struct Row {
  const char* id;
  const char* key;
};

// The timed naps borrow the labels of the awake menu, so a change to those texts shows in both
// submenus.
constexpr Row kNapRows[] = {
    {"nap_30", "tray.awake.minutes_30"},
    {"nap_60", "tray.awake.minutes_60"},
    {"nap_woken", "tray.nap.until_woken"},
};

constexpr Row kAwakeRows[] = {
    {"awake_30", "tray.awake.minutes_30"},     {"awake_60", "tray.awake.minutes_60"},
    {"awake_120", "tray.awake.minutes_120"},   {"awake_downloads", "tray.awake.downloads"},
    {"awake_idle", "tray.awake.idle"},         {"awake_forever", "tray.awake.forever"},
};

// N is deduced from the table, so a row added there appears without a change here. The parent's
// own id has no action; only its children act.
template <size_t N>
MenuEntry submenu(std::string id, std::string text, const Row (&rows)[N], const TextLookup& t) {
  MenuEntry m{MenuEntry::Kind::submenu, std::move(id), std::move(text), true, {}};
  for (const Row& r : rows) m.children.push_back(MenuEntry::item(r.id, t(r.key)));
  return m;
}

// Joins at most limit items: a, b, c, d with limit 3 gives "a, b, c". Marking the cut is left to
// the caller, and SIZE_MAX means no limit.
std::string join(const std::vector<std::string>& items, size_t limit) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

// Sections above "open" end with a separator and those below it start with one, so a section that
// is left out takes its line along. With default inputs the menu is open, separator, quit.
MenuModel build_tray_menu(const TrayMenuInputs& in, const TextLookup& t) {
  MenuModel m;
  auto minutes = [&](uint64_t ends_at) { return std::to_string(minutes_left(ends_at, in.now)); };

  if (in.update_version) {
    m.push_back(MenuEntry::item("update", fill_placeholder(t("tray.update"), "version", *in.update_version)));
    m.push_back(MenuEntry::separator());
  }
  if (!in.startup_new.empty()) {
    std::string names = join(in.startup_new, 3);
    // Three names are listed in full; a fourth turns the text into "a, b, c …".
    if (in.startup_new.size() > 3) names += " \u2026";
    m.push_back(MenuEntry::item("startup_new", fill_placeholder(t("tray.startup_new"), "names", names)));
    m.push_back(MenuEntry::separator());
  }
  // Both lines are disabled because they only report; their ids have no action.
  if (in.camera_mic) {
    if (in.camera_mic->camera) m.push_back(MenuEntry::item("camera", t("tray.camera_in_use"), false));
    if (in.camera_mic->microphone) {
      std::string text = in.camera_mic->apps.empty()
                             ? t("tray.mic_in_use")
                             : fill_placeholder(t("tray.mic_in_use_by"), "apps",
                                                join(in.camera_mic->apps, SIZE_MAX));
      m.push_back(MenuEntry::item("microphone", std::move(text), false));
    }
    m.push_back(MenuEntry::separator());
  }

  m.push_back(MenuEntry::item("open", t("tray.open")));

  // Hidden matches neither branch, so the section is left out. The number held here is already the
  // minutes left, unlike nap and awake, which carry an end time that is counted against in.now.
  if (std::holds_alternative<NoFocus>(in.focus)) {
    m.push_back(MenuEntry::separator());
    m.push_back(MenuEntry::item("focus_start", t("tray.focus_start")));
  } else if (auto* left = std::get_if<uint32_t>(&in.focus)) {
    m.push_back(MenuEntry::separator());
    m.push_back(MenuEntry::item("focus_left",
                                fill_placeholder(t("tray.focus_left"), "minutes", std::to_string(*left)),
                                false));
    m.push_back(MenuEntry::item("focus_stop", t("tray.focus_stop")));
  }

  // Two variants are nested: the outer one tells Hidden from a known status, the inner one tells
  // which status it is.
  if (auto* nap = std::get_if<NapStatus>(&in.nap)) {
    m.push_back(MenuEntry::separator());
    if (std::holds_alternative<NotNapping>(*nap)) {
      m.push_back(submenu("nap", t("tray.nap"), kNapRows, t));
    } else {
      std::string status = std::holds_alternative<NappingUntil>(*nap)
                               ? fill_placeholder(t("tray.nap.left"), "minutes",
                                                  minutes(std::get<NappingUntil>(*nap).ends_at))
                               : t("tray.nap.on");
      m.push_back(MenuEntry::item("nap_status", std::move(status), false));
      m.push_back(MenuEntry::item("nap_wake", t("tray.nap.wake")));
    }
  }

  if (std::holds_alternative<AwakeOff>(in.awake)) {
    m.push_back(MenuEntry::separator());
    m.push_back(submenu("awake", t("tray.awake"), kAwakeRows, t));
  } else if (auto* awake = std::get_if<AwakeStatus>(&in.awake)) {
    m.push_back(MenuEntry::separator());
    std::string status;
    if (auto* mins = std::get_if<AwakeMinutes>(awake)) {
      status = fill_placeholder(t("tray.awake.left"), "minutes", minutes(mins->ends_at));
    } else if (std::holds_alternative<AwakeDownloads>(*awake)) {
      status = t("tray.awake.until_downloads");
    } else if (std::holds_alternative<AwakeIdle>(*awake)) {
      status = t("tray.awake.until_idle");
    } else {
      // A status that is neither timed nor tied to downloads or idleness gets a plain line with no
      // countdown.
      status = t("tray.awake.on");
    }
    m.push_back(MenuEntry::item("awake_status", std::move(status), false));
    m.push_back(MenuEntry::item("awake_stop", t("tray.awake.stop")));
  }

  m.push_back(MenuEntry::separator());
  m.push_back(MenuEntry::item("quit", t("tray.quit")));
  return m;
}

// Separators carry only their kind, and "children" is present only for submenus, so a reader must
// test the kind before using the other fields.
Json menu_model_json(const MenuModel& menu) {
  Json out = Json::array();
  for (const MenuEntry& e : menu) {
    const char* kind = e.kind == MenuEntry::Kind::item ? "item" : e.kind == MenuEntry::Kind::submenu ? "submenu" : "separator";
    Json entry{{"kind", kind}};
    if (e.kind != MenuEntry::Kind::separator) {
      entry["id"] = e.id;
      entry["text"] = e.text;
      entry["enabled"] = e.enabled;
    }
    if (e.kind == MenuEntry::Kind::submenu) entry["children"] = menu_model_json(e.children);
    out.push_back(std::move(entry));
  }
  return out;
}

// Submenus are searched by recursion but never match themselves: "awake_30" is found among the
// children of "awake", while "awake" gives false. The disabled "focus_left" gives false too.
bool menu_offers(const MenuModel& menu, std::string_view id) {
  for (const MenuEntry& e : menu) {
    if (e.kind == MenuEntry::Kind::submenu && menu_offers(e.children, id)) return true;
    if (e.kind == MenuEntry::Kind::item && e.id == id) {
      return e.enabled && !std::holds_alternative<std::monostate>(tray_action_for(id));
    }
  }
  return false;
}

TrayAction tray_action_for(std::string_view id) {
  auto awake = [](Json args) { return CallModule{"power.awake", "start", std::move(args)}; };
  // For 120 the arguments become {"mode": "minutes", "minutes": 120}; the other modes send no
  // number.
  auto minutes = [&](uint64_t n) { return awake(Json{{"mode", "minutes"}, {"minutes", n}}); };
  if (id == "open") return OpenMainWindow{};
  if (id == "quit") return QuitApp{};
  if (id == "update") return NavigateTo{"update", std::nullopt};
  if (id == "startup_new") return NavigateTo{"autostart", "alert.opened"};
  if (id == "nap_30") return CallModule{"pet.desktop", "nap", Json{{"minutes", 30u}}};
  if (id == "nap_60") return CallModule{"pet.desktop", "nap", Json{{"minutes", 60u}}};
  // An empty object rather than null: the same nap call as above, with the minutes left out.
  if (id == "nap_woken") return CallModule{"pet.desktop", "nap", Json::object()};
  if (id == "nap_wake") return CallModule{"pet.desktop", "wake", nullptr};
  if (id == "awake_30") return minutes(30);
  if (id == "awake_60") return minutes(60);
  if (id == "awake_120") return minutes(120);
  if (id == "awake_downloads") return awake(Json{{"mode", "downloads"}});
  if (id == "awake_idle") return awake(Json{{"mode", "idle"}});
  if (id == "awake_forever") return awake(Json{{"mode", "forever"}});
  if (id == "awake_stop") return CallModule{"power.awake", "stop", nullptr};
  if (id == "focus_start") return CallFocus{"start_focus"};
  if (id == "focus_stop") return CallFocus{"stop_focus"};
  return std::monostate{};
}

}  // namespace tw
