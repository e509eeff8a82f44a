/*
 * Lists the browser extensions installed under a home folder by reading the browsers' own files.
 * scan_browser_extensions walks the browser table and passes each folder that exists to the
 * Chromium or the Firefox scan, which append records to one shared list. The Chromium side
 * combines version folders, manifests and settings, while the Firefox side takes its records from
 * extensions.json. Files that are missing or malformed are skipped, so one bad profile or
 * extension does not stop the scan. The scanner_internal functions interpret single values and
 * touch no files.
 */
#include "modules/browser_extensions/extension_scanner.h"

#include <algorithm>
#include <map>

#include "core/atomic_file.h"
#include "core/message.h"
#include "modules/browser_extensions/prefs_settings.h"

namespace tw {

namespace fs = std::filesystem;

// Turns any failure that read_file reports into none, so callers cannot tell a missing file from
// one that could not be read.
std::optional<std::string> read_browser_file(const fs::path& path, uint64_t max_bytes) {
  auto text = read_file(path, max_bytes);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The entries of a folder as the file system lists them; entries that cannot
// be read are left out, and a folder that cannot be listed gives none.
std::optional<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

// Returns a pointer into v, valid only while v lives unchanged. A value that is no object gives
// null, so callers can look into untrusted shapes without testing them first.
const Json* member(const Json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(name));
  return it == v.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& v, std::string_view name) {
  const Json* m = member(v, name);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// The text items of an array, in order; anything else gives nothing.
std::vector<std::string> texts_of(const Json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const Json& item : *v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Resolves a name such as "__MSG_appName__" through the catalogue of the manifest's default
// locale, or "en" if none is given. When any step fails the raw name is returned, placeholder
// included; the id stands in only when the manifest has no text name.
std::string localised_name(const Json& manifest, const fs::path& version_folder, const std::string& id) {
  const std::string* raw = text_member(manifest, "name");
  if (!raw) return id;
  auto key = scanner_internal::message_key(*raw);
  if (!key) return *raw;
  const std::string* given = text_member(manifest, "default_locale");
  std::string locale = given ? *given : "en";
  // The locale comes from the extension's own files: a name that would lead
  // out of its "_locales" folder reads no catalogue.
  if (!scanner_internal::safe_file_name(locale)) return *raw;
  auto catalogue = read_prefs_json(version_folder / "_locales" / locale / "messages.json");
  if (!catalogue) return *raw;
  if (auto message = scanner_internal::find_message(*catalogue, *key)) return *message;
  return *raw;
}

struct Profile {
  std::string name;
  fs::path path;
};

// Appends a record for each extension folder that has a version with a readable manifest. The
// manifest supplies the version, name, permissions and store flag; the settings supply just the
// enabled state.
void scan_chromium_profile(Browser browser, const Profile& profile,
                           const std::vector<std::pair<std::string, std::string>>& info_cache,
                           std::vector<BrowserExtension>& out) {
  std::vector<Json> settings;
  // The order matters: the lookup by id further down stops at the first file that has an entry, so
  // "Secure Preferences" wins over "Preferences".
  for (const char* file : {"Secure Preferences", "Preferences"}) {
    if (auto s = read_extension_settings(profile.path / file)) settings.push_back(std::move(*s));
  }
  std::optional<std::string> display;
  for (const auto& [folder, name] : info_cache) {
    if (folder == profile.name) {
      display = name;
      break;
    }
  }
  auto extensions = list_folder(profile.path / "Extensions");
  if (!extensions) return;
  for (const fs::path& ext : *extensions) {
    std::string id = lossy_utf8(ext.filename().native());
    auto versions = list_folder(ext);
    if (!versions) continue;
    std::optional<fs::path> chosen;
    for (const fs::path& v : *versions) {
      if (!is_regular(v / "manifest.json")) continue;
      // All candidates share their parent, so path order is the order of
      // their names' bytes; of equal ones the later wins.
      if (!chosen || !(v.filename().native() < chosen->filename().native())) chosen = v;
    }
    if (!chosen) continue;
    auto manifest = read_prefs_json(*chosen / "manifest.json");
    if (!manifest) continue;
    const Json* entry = nullptr;
    // entry points into settings, which must not be changed or released while entry is in use.
    for (const Json& s : settings) {
      if ((entry = member(s, id))) break;
    }
    BrowserExtension record;
    record.browser = browser;
    record.profile = profile.name;
    record.profile_name = display;
    record.id = id;
    record.path = lossy_utf8(chosen->native());
    if (const std::string* version = text_member(*manifest, "version")) record.version = *version;
    record.name = localised_name(*manifest, *chosen, id);
    scanner_internal::chromium_permissions(*manifest, record.permissions, record.hosts);
    // An extension without a settings entry is still listed, with the record's default enabled
    // state.
    if (entry) record.enabled = scanner_internal::chromium_enabled(*entry);
    record.from_store = scanner_internal::chromium_from_store(*manifest);
    out.push_back(std::move(record));
  }
}

void scan_chromium(Browser browser, const fs::path& folder, std::vector<BrowserExtension>& out) {
  // Pairs of profile folder name and display name. Without a usable "Local State" the list stays
  // empty, and profiles are scanned without a display name.
  std::vector<std::pair<std::string, std::string>> info_cache;
  if (auto state = read_prefs_json(folder / "Local State"); state && state->is_object()) {
    const Json* profile = member(*state, "profile");
    const Json* cache = profile ? member(*profile, "info_cache") : nullptr;
    if (cache && cache->is_object()) {
      for (const auto& [name, value] : cache->items())
        if (const std::string* display = text_member(value, "name")) info_cache.emplace_back(name, *display);
    }
  }
  std::vector<Profile> profiles;
  if (auto entries = list_folder(folder)) {
    for (const fs::path& e : *entries) {
      // Other folders here are not treated as profiles: "Profile 2" is taken, "Profile2" is not.
      std::string name = e.filename().native();
      if (name == "Default" || name.starts_with("Profile ")) profiles.push_back({lossy_utf8(name), e});
    }
  }
  // An older layout keeps the only profile's extensions in the browser's
  // folder itself.
  if (is_dir(folder / "Extensions")) profiles.push_back({"Default", folder});
  for (const Profile& p : profiles) scan_chromium_profile(browser, p, info_cache, out);
}

// The names the user gave the profiles, from "profiles.ini": each
// [ProfileN] group's Name by the folder its Path leads to (relative to the
// browser's folder when IsRelative=1).
std::map<fs::path, std::string> firefox_profile_names(const fs::path& folder) {
  std::map<fs::path, std::string> out;
  auto text = read_browser_file(folder / "profiles.ini");
  if (!text) return out;
  struct Group {
    std::optional<std::string> name, path;
    bool relative = false;
  };
  // Stores a finished group. One without a Name or a non-empty Path is dropped, and if two groups
  // lead to the same folder the first keeps it. Paths are normalised because scan_firefox looks
  // them up in that form.
  auto keep = [&](const Group& g) {
    if (!g.name || !g.path || g.path->empty()) return;
    fs::path where = g.relative ? folder / *g.path : fs::path(*g.path);
    out.emplace(where.lexically_normal(), *g.name);
  };
  std::optional<Group> group;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      // IsRelative may come after Path, so a group is resolved only when the next header shows
      // that it is complete.
      if (group) keep(*group);
      group.reset();
      // Other groups leave group unset, so their Name and Path lines are ignored.
      if (line.starts_with("[Profile")) group.emplace();
      continue;
    }
    size_t eq = line.find('=');
    if (!group || eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Name") group->name = std::string(value);
    else if (key == "Path") group->path = std::string(value);
    else if (key == "IsRelative") group->relative = value == "1";
  }
  // No header follows the last group, so it has to be stored here.
  if (group) keep(*group);
  return out;
}

void scan_firefox(Browser browser, const fs::path& folder, std::vector<BrowserExtension>& out) {
  auto entries = list_folder(folder);
  if (!entries) return;
  const std::map<fs::path, std::string> names = firefox_profile_names(folder);
  for (const fs::path& profile : *entries) {
    auto doc = read_prefs_json(profile / "extensions.json");
    if (!doc) continue;
    const Json* addons = member(*doc, "addons");
    if (!addons || !addons->is_array()) continue;
    for (const Json& addon : *addons) {
      if (!addon.is_object()) continue;
      const std::string* type = text_member(addon, "type");
      if (!type || *type != "extension") continue;
      // Add-ons at these three locations are left out; one with no location is kept.
      if (const std::string* location = text_member(addon, "location")) {
        if (*location == "app-system-addons" || *location == "app-builtin" || *location == "app-system-defaults")
          continue;
      }
      BrowserExtension record;
      record.browser = browser;
      record.profile = lossy_utf8(profile.filename().native());
      if (auto named = names.find(profile.lexically_normal()); named != names.end())
        record.profile_name = lossy_utf8(named->second);
      const std::string* id = text_member(addon, "id");
      record.id = id ? *id : std::string();
      const Json* locale = member(addon, "defaultLocale");
      const std::string* name = locale ? text_member(*locale, "name") : nullptr;
      record.name = name ? *name : "?";
      if (const std::string* version = text_member(addon, "version")) record.version = *version;
      const Json* user = member(addon, "userPermissions");
      record.permissions = texts_of(user ? member(*user, "permissions") : nullptr);
      record.hosts = texts_of(user ? member(*user, "origins") : nullptr);
      // Anything but a boolean leaves the record's default in place.
      if (const Json* active = member(addon, "active"); active && active->is_boolean())
        record.enabled = active->get<bool>();
      const std::string* source = text_member(addon, "sourceURI");
      record.from_store = source && contains(*source, kMozillaAddonsHost);
      if (const std::string* path = text_member(addon, "path")) record.path = *path;
      out.push_back(std::move(record));
    }
  }
}

}  // namespace

std::optional<Json> read_prefs_json(const fs::path& path) {
  auto text = read_browser_file(path);
  if (!text) return std::nullopt;
  // Leading UTF-8 byte order marks, even repeated ones, are removed before parsing.
  std::string_view rest = *text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  auto parsed = parse_json(rest);
  if (!parsed.ok()) return std::nullopt;
  return std::move(*parsed);
}

// Returns a copy, so the result may outlive prefs. None means that the member is absent; its type
// is not checked here.
std::optional<Json> extension_settings(const Json& prefs) {
  const Json* ext = member(prefs, "extensions");
  const Json* settings = ext ? member(*ext, "settings") : nullptr;
  if (!settings) return std::nullopt;
  return *settings;
}

// The result follows the order of the browser table and of each browser's folders. No home, or an
// empty one, gives an empty list.
std::vector<BrowserExtension> scan_browser_extensions(const std::optional<fs::path>& home) {
  std::vector<BrowserExtension> out;
  if (!home || home->empty()) return out;
  for (const BrowserInfo& info : browser_table()) {
    for (std::string_view rel : info.folders) {
      fs::path folder = *home / rel;
      if (!is_dir(folder)) continue;
      if (info.family == BrowserFamily::chromium) scan_chromium(info.browser, folder, out);
      if (info.family == BrowserFamily::firefox) scan_firefox(info.browser, folder, out);
    }
  }
  return out;
}

namespace scanner_internal {

std::optional<std::string> message_key(std::string_view name) {
  // Prefix and suffix take 6 + 2 = 8 characters. Without the length test "__MSG__", at 7, would
  // pass both checks by sharing an underscore, and size - 8 would wrap around.
  if (name.size() < 8 || !name.starts_with("__MSG_") || !name.ends_with("__")) return std::nullopt;
  return std::string(name.substr(6, name.size() - 8));
}

// Looks the key up without regard to ASCII case. The first matching name decides: if it holds no
// text message the result is none, even if another spelling follows.
std::optional<std::string> find_message(const Json& catalogue, std::string_view key) {
  if (!catalogue.is_object()) return std::nullopt;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Json keeps members in byte order of their names, the order to search in.
  for (const auto& [name, value] : catalogue.items()) {
    // Sizes are compared first because std::equal reads as many characters from key as name has.
    if (name.size() != key.size() ||
        !std::equal(name.begin(), name.end(), key.begin(), [&](char a, char b) { return fold(a) == fold(b); }))
      continue;
    if (const std::string* message = text_member(value, "message")) return *message;
    return std::nullopt;
  }
  return std::nullopt;
}

// Accepts a name for use as a single path component. An empty name passes, so callers for whom
// that matters must test for it, as find_browser_icon does. The NUL needs its explicit length of
// 1: as a plain literal it would be an empty text, which is found in any name, and all names would
// be refused.
bool safe_file_name(std::string_view name) {
  return !contains(name, "/") && !contains(name, std::string_view("\0", 1)) && !contains(name, "..");
}

// Both members can switch the extension off, and neither can undo the other: state 1 with a
// non-empty list of reasons is still off. With neither member present it counts as on.
bool chromium_enabled(const Json& entry) {
  bool on = true;
  if (const Json* reasons = member(entry, "disable_reasons")) {
    if (reasons->is_array()) {
      on = reasons->empty();
    } else if (reasons->is_number_integer()) {
      // Unsigned values are read as such, since a very large one would turn negative as int64_t
      // and look like no reason at all.
      on = !(reasons->is_number_unsigned() ? reasons->get<uint64_t>() > 0 : reasons->get<int64_t>() > 0);
    } else if (reasons->is_number_float()) {
      double d = reasons->get<double>();
      on = !(d > 0 && d == static_cast<double>(static_cast<int64_t>(d)));
    }
  }
  if (const Json* state = member(entry, "state")) {
    // A negative or non-integer state is ignored; of the others, 1 alone leaves the extension on.
    bool non_negative = state->is_number_unsigned() || (state->is_number_integer() && state->get<int64_t>() >= 0);
    if (non_negative) on = on && state->get<int64_t>() == 1;
  }
  return on;
}

void chromium_permissions(const Json& manifest, std::vector<std::string>& permissions,
                          std::vector<std::string>& hosts) {
  hosts = texts_of(member(manifest, "host_permissions"));
  permissions.clear();
  for (const char* list : {"permissions", "optional_host_permissions"}) {
    for (std::string& p : texts_of(member(manifest, list))) {
      if (contains(p, "://") || p == "<all_urls>") hosts.push_back(std::move(p));
      else permissions.push_back(std::move(p));
    }
  }
  if (const Json* scripts = member(manifest, "content_scripts"); scripts && scripts->is_array()) {
    for (const Json& script : *scripts)
      for (std::string& m : texts_of(member(script, "matches"))) hosts.push_back(std::move(m));
  }
  for (auto* list : {&permissions, &hosts}) {
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
}

// Judges by the manifest's update_url alone: containing one of the three store hosts anywhere in
// it is enough, and a missing or non-text URL gives false.
bool chromium_from_store(const Json& manifest) {
  const std::string* url = text_member(manifest, "update_url");
  if (!url) return false;
  for (std::string_view host : {kChromeStoreHost, kEdgeStoreHost, kOperaStoreHost})
    if (contains(*url, host)) return true;
  return false;
}

}  // namespace scanner_internal

}  // namespace tw
