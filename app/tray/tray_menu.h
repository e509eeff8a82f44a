// The tray menu as plain data. It is built afresh from its inputs whenever
// one of them changes and only then rendered by the tray icon, so what the
// menu says can be tested without a desktop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/tray/tray_status.h"
#include "core/json.h"

namespace tw {

struct MenuEntry {
  enum class Kind { item, separator, submenu };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<MenuEntry> children;  // submenu rows

  static MenuEntry item(std::string id, std::string text, bool enabled = true);
  static MenuEntry separator();
  bool operator==(const MenuEntry&) const = default;
};
using MenuModel = std::vector<MenuEntry>;

struct Hidden {
  bool operator==(const Hidden&) const = default;
};
struct AwakeOff {
  bool operator==(const AwakeOff&) const = default;
};
struct NoFocus {
  bool operator==(const NoFocus&) const = default;
};
using NapInput = std::variant<Hidden, NapStatus>;
using AwakeInput = std::variant<Hidden, AwakeOff, AwakeStatus>;
using FocusInput = std::variant<Hidden, NoFocus, uint32_t>;

// Everything the menu is built from, read at one moment.
struct TrayMenuInputs {
  NapInput nap = Hidden{};
  AwakeInput awake = Hidden{};
  FocusInput focus = Hidden{};
  std::optional<std::string> update_version;
  std::vector<std::string> startup_new;
  std::optional<CameraMicUse> camera_mic;
  uint64_t now = 0;  // seconds since 1970, for the countdown lines
};

using TextLookup = std::function<std::string(std::string_view key)>;

MenuModel build_tray_menu(const TrayMenuInputs& in, const TextLookup& text);

// The menu as the main window draws it where no tray shows:
// [{"kind": "item"|"separator"|"submenu", "id", "text", "enabled", "children"}].
Json menu_model_json(const MenuModel& menu);

// Whether `id` is an enabled item of the menu, in a submenu or not, that
// does something when clicked.
bool menu_offers(const MenuModel& menu, std::string_view id);

// What a click on a menu item does.
struct OpenMainWindow {
  bool operator==(const OpenMainWindow&) const = default;
};
struct QuitApp {
  bool operator==(const QuitApp&) const = default;
};
struct NavigateTo {
  std::string view;
  std::optional<std::string> count_first;  // a usage key counted before navigating
  bool operator==(const NavigateTo&) const = default;
};
struct CallModule {
  std::string module;
  std::string method;
  Json args;
  bool operator==(const CallModule&) const = default;
};
struct CallFocus {
  std::string method;
  bool operator==(const CallFocus&) const = default;
};
using TrayAction = std::variant<std::monostate, OpenMainWindow, QuitApp, NavigateTo, CallModule, CallFocus>;

// Ids that are not actions (status lines, submenus, unknown ids) give monostate.
TrayAction tray_action_for(std::string_view id);

}  // namespace tw
