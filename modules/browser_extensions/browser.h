// The browsers whose extensions we list: each one's label (inside extension
// keys), JSON name (in every reply), family, the folders that hold its
// profiles on Linux (relative to the home folder; the Flatpak folder after
// the native one) and the desktop entries that name its icon.
//
// Browsers without a Linux build keep their place and names, since the order
// and the names are part of the reply format, but have no folders.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tw {

enum class Browser {
  Chrome,
  ChromeBeta,
  ChromeDev,
  ChromeCanary,
  Edge,
  EdgeBeta,
  EdgeDev,
  EdgeCanary,
  Brave,
  Arc,
  Vivaldi,
  Opera,
  OperaGx,
  Yandex,
  Thorium,
  Chromium,
  Browser360Se,
  Browser360Chrome,
  QqBrowser,
  Firefox,
  Waterfox,
  LibreWolf,
  Zen,
};

enum class BrowserFamily { none, chromium, firefox };

struct BrowserInfo {
  Browser browser;
  std::string_view label;
  std::string_view json_name;
  BrowserFamily family;
  // Relative to the home folder: the browser's profile folder (Chromium: the
  // folder with "Local State"; Firefox: the folder whose entries are the
  // profiles).
  std::span<const std::string_view> folders;
  // Desktop entry file names, without ".desktop", in the order they are tried.
  std::span<const std::string_view> desktop_ids;
};

// Every browser, in table order (the enumeration's order).
std::span<const BrowserInfo> browser_table();
const BrowserInfo& browser_info(Browser browser);

}  // namespace tw
