/*
 * Finds a browser's icon by going from desktop entry to icon name to PNG bytes. find_browser_icon
 * reads the first entry it can find for the browser's ids, takes the name out with
 * desktop_entry_icon, checks it, and hands it to theme_png. One ordered folder list, such as
 * icon_data_folders builds, serves both the entry and the image, so an entry in one folder may get
 * its image from another. Files that are missing or cannot be read give none rather than an error.
 */
#include "modules/browser_extensions/browser_icons.h"

#include <cstdlib>

#include "modules/browser_extensions/extension_scanner.h"
#include "modules/browser_extensions/icns.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// Entries and icons are small; anything larger is not what we look for.
constexpr uintmax_t kMaxFileBytes = 4u << 20;

std::optional<std::string> read_small_file(const fs::path& path) { return read_browser_file(path, kMaxFileBytes); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "48x48" -> 48; none for any other name.
std::optional<unsigned> theme_size(std::string_view name) {
  // Both sides of the first "x" must be equal, so "48x32" and "scalable" give none. The limit on n
  // is tested before it is multiplied, so n stays at or below 1000009 and cannot overflow.
  size_t x = name.find('x');
  if (x == 0 || x == std::string_view::npos || name.substr(0, x) != name.substr(x + 1)) return std::nullopt;
  unsigned n = 0;
  for (char c : name.substr(0, x)) {
    if (c < '0' || c > '9' || n > 100000) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

bool is_png(std::string_view bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

// Settles on one size across the folders first, then reads that file alone. If it cannot be read
// or is no PNG, the other sizes are not tried and the search moves on to the "pixmaps" folders.
std::optional<std::string> theme_png(const std::string& icon, const std::vector<fs::path>& folders) {
  std::optional<fs::path> best;
  unsigned best_size = 0;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::path theme = folder / "icons" / "hicolor";
    fs::directory_iterator it(theme, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      auto size = theme_size(it->path().filename().native());
      if (!size) continue;
      fs::path file = it->path() / "apps" / (icon + ".png");
      std::error_code fe;
      if (!fs::is_regular_file(file, fe)) continue;
      if (!best || better_icon_size(best_size, *size)) {
        best = file;
        best_size = *size;
      }
    }
  }
  if (best) {
    if (auto bytes = read_small_file(*best); bytes && is_png(*bytes)) return bytes;
  }
  for (const fs::path& folder : folders) {
    if (auto bytes = read_small_file(folder / "pixmaps" / (icon + ".png")); bytes && is_png(*bytes)) return bytes;
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> icon_data_folders(const std::optional<fs::path>& home) {
  std::vector<fs::path> out;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative or empty value falls back to the folder under home; with no home either, the user's
  // folder is left out.
  if (data_home && *data_home == '/') out.emplace_back(data_home);
  else if (home) out.push_back(*home / ".local/share");
  if (home) out.push_back(*home / ".local/share/flatpak/exports/share");
  out.emplace_back("/var/lib/flatpak/exports/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    size_t colon = list.find(':');
    std::string_view one = list.substr(0, colon);
    // Empty and relative items are dropped: "/opt/share::data:/usr/share" adds two folders.
    if (!one.empty() && one.front() == '/') out.emplace_back(one);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

std::optional<std::string> desktop_entry_icon(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.starts_with("[")) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry || !line.starts_with("Icon")) continue;
    // "Icon = x" leaves "= x" here, while "IconTheme=x" and "Icon[de]=x" leave text that does not
    // begin with "=" and are passed over.
    std::string_view rest = trim(line.substr(4));
    if (!rest.starts_with("=")) continue;
    return std::string(trim(rest.substr(1)));
  }
  return std::nullopt;
}

std::optional<std::string> find_browser_icon(Browser browser, const std::vector<fs::path>& folders) {
  // Ids are the outer loop, so an earlier id in a late folder beats a later id in the first
  // folder.
  for (std::string_view id : browser_info(browser).desktop_ids) {
    for (const fs::path& folder : folders) {
      auto entry = read_small_file(folder / "applications" / (std::string(id) + ".desktop"));
      if (!entry) continue;
      auto icon = desktop_entry_icon(*entry);
      // The icon's name comes from a file anyone may have written; it must
      // stay a plain name inside the theme's folders.
      if (!icon || icon->empty() || !scanner_internal::safe_file_name(*icon)) return std::nullopt;
      return theme_png(*icon, folders);
    }
  }
  return std::nullopt;
}

}  // namespace tw
