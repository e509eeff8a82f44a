// The icon in the desktop's tray (StatusNotifier through Ayatana
// AppIndicator, which falls back to the older XEmbed tray). Its menu is
// rendered from a MenuModel and replaced whole on every change. Main thread
// only. Where no tray host runs, the icon simply is not seen.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray/tray_menu.h"
#include "core/result.h"

namespace tw {

class TrayIcon {
 public:
  using ClickHandler = std::function<void(const std::string& id)>;

  // Draws the icon into icon_dir (the tray host loads it from a file) and
  // shows it with the given first menu. A folder that cannot be written (a
  // full disk, a read-only data folder) does not stop it: see
  // place_tray_icon.
  static Result<std::unique_ptr<TrayIcon>, std::string> create(const std::filesystem::path& icon_dir,
                                                               const MenuModel& menu,
                                                               const std::string& tooltip,
                                                               ClickHandler on_click);
  ~TrayIcon();

  // Called once, on the main thread, when the tray has taken the icon.
  void when_shown(std::function<void()> shown);
  void set_menu(const MenuModel& menu);
  void set_tooltip(const std::string& text);

 private:
  TrayIcon() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the tray host finds the icon: a folder holding "<name>.png", or
// none for a name from the icon theme.
struct TrayIconPlace {
  std::optional<std::filesystem::path> folder;
  std::string name;
};

// Puts the picture in the first of `folders` that takes it (left as it is
// when it already holds the same bytes); when none does, the installed
// application icon stands in, by its theme name.
TrayIconPlace place_tray_icon(const std::vector<std::filesystem::path>& folders, std::string_view png);

// The icon's picture: the app's mark (the same drawing as the in-app logo and
// the application menu's icon) as a 44 x 44 PNG; its blue ground reads on
// light and dark panels alike. Empty when the build has no pages.
std::string tray_icon_png();

}  // namespace tw
