// A browser's icon on a Linux desktop: its desktop entry (in the XDG
// application folders, Flatpak's exports included) names an icon, and the
// hicolor icon theme holds it as PNG files by size. Of those, the smallest
// of at least 64 pixels is taken, else the largest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modules/browser_extensions/browser.h"

namespace tw {

// The folders searched, in order, each holding "applications" and "icons":
// the user's data folder, Flatpak's exports, then $XDG_DATA_DIRS (default
// /usr/local/share and /usr/share).
std::vector<std::filesystem::path> icon_data_folders(const std::optional<std::filesystem::path>& home);

// The PNG bytes of the browser's icon, or none.
std::optional<std::string> find_browser_icon(Browser browser, const std::vector<std::filesystem::path>& folders);

// The Icon value of a desktop entry's [Desktop Entry] group, or none.
std::optional<std::string> desktop_entry_icon(std::string_view text);

}  // namespace tw
