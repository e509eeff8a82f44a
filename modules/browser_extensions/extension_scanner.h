// Finds the extensions installed in the user's browsers and describes each
// one. Two families are known: the Chromium family (an extension folder per
// extension, with a "manifest.json" per version, and the profile's preference
// files) and the Firefox family (one "extensions.json" per profile). The scan
// only reads; whatever it cannot find or read it skips, so it never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "modules/browser_extensions/browser.h"

namespace tw {

struct BrowserExtension {
  Browser browser = Browser::Chrome;
  std::string profile;
  std::optional<std::string> profile_name;
  std::string id;
  std::string name;
  std::optional<std::string> version;
  std::optional<bool> enabled;  // none: no settings entry was found
  bool from_store = false;
  std::vector<std::string> permissions;
  std::vector<std::string> hosts;
  std::optional<std::string> path;

  bool operator==(const BrowserExtension&) const = default;
};

// The host names of the stores' update services, tested in this order, and
// of the Mozilla add-ons site.
inline constexpr std::string_view kChromeStoreHost = "clients2.google.com";
inline constexpr std::string_view kEdgeStoreHost = "edge.microsoft.com";
inline constexpr std::string_view kOperaStoreHost = "extension-updates.opera.com";
inline constexpr std::string_view kMozillaAddonsHost = "addons.mozilla.org";

// Every extension of every browser under `home`, in scan order: browsers in
// table order (each of its folders in turn), profiles, then extensions.
// Without a home folder the list is empty.
std::vector<BrowserExtension> scan_browser_extensions(const std::optional<std::filesystem::path>& home);

// The largest file a browser writes among those read here (a profile's
// preferences run to a few megabytes); a larger one is not a browser's, and
// is not read.
inline constexpr uint64_t kMaxBrowserFileBytes = 64ull << 20;

// A regular file (links followed) of at most `max_bytes` read whole; none for
// anything else, so a FIFO under a browser's file name cannot hold the scan
// up, nor a file larger than memory end it.
std::optional<std::string> read_browser_file(const std::filesystem::path& path,
                                             uint64_t max_bytes = kMaxBrowserFileBytes);

// A browser's files as JSON: the whole file as UTF-8 text, leading byte-order
// marks removed. None for a missing or unreadable file (or one that is not a
// regular file), text that is not UTF-8, and text that is not JSON.
std::optional<Json> read_prefs_json(const std::filesystem::path& path);

// The value at "/extensions/settings" of a Chromium preference document.
std::optional<Json> extension_settings(const Json& prefs);

// The parts of the scan that need no files, kept apart for tests.
namespace scanner_internal {
// The message key a manifest name refers to ("__MSG_key__"), or none.
std::optional<std::string> message_key(std::string_view name);
// The "message" of the member of a messages.json object whose name matches
// the key with ASCII letters folded; none without one.
std::optional<std::string> find_message(const Json& catalogue, std::string_view key);
// Whether a locale (or a file name from the browser's files) can be joined
// to a folder without leaving it: no "/", no NUL and no "..".
bool safe_file_name(std::string_view name);
// Whether a Chromium settings entry leaves the extension switched on.
bool chromium_enabled(const Json& entry);
// The permissions and hosts of a Chromium manifest, each sorted and distinct.
void chromium_permissions(const Json& manifest, std::vector<std::string>& permissions,
                          std::vector<std::string>& hosts);
bool chromium_from_store(const Json& manifest);
}  // namespace scanner_internal

}  // namespace tw
