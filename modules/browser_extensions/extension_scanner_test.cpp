/*
 * Builds small browser folders inside a temporary home, runs scan_browser_extensions over them and
 * compares the returned records, which covers the path from files on disk to finished rows. Rules
 * that need no files, such as the sorting of permissions and the switched-on decision, are called
 * directly through scanner_internal. A test writes its files before it scans, since the records
 * describe the folders as they were at the time of the call. Where the order of records is not
 * under test they are first put in a map by id.
 */
#include "modules/browser_extensions/extension_scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/host/host_test_support.h"
#include "core/testing/odd_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Making the parent folders first lets a test name a file several levels deep in a single call.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  testing::put(p, text);
}

// A Chromium extension folder with one version.
void chromium_ext(const fs::path& profile, const std::string& id, const std::string& version,
                  const std::string& manifest) {
  // Calling it again with the same id and another version adds a second version folder beside the
  // first, which is how a test sets up a choice between versions.
  write(profile / "Extensions" / id / version / "manifest.json", manifest);
}

// Kept relative, because joining an absolute path with "/" would drop the temporary home in front
// of it.
const fs::path kChrome = ".config/google-chrome";

TEST(ExtensionScanner, ChromiumProfilesNamesAndVersions) {
  TempDir home;
  fs::path chrome = home.path() / kChrome;
  // "Profile 1" is listed with a number as its name and has no folder, so it must add no record.
  write(chrome / "Local State",
        R"({"profile": {"info_cache": {"Default": {"name": "Personal"}, "Profile 1": {"name": 5}}}})");
  // Of 1.9.0_0 and 1.10.0_0 the first is greater byte by byte; a folder
  // without a manifest is ignored though its name is the greatest.
  chromium_ext(chrome / "Default", "aaa", "1.9.0_0", R"({"name": "Nine", "version": "1.9"})");
  // Both names start with "1.", then '9' (0x39) beats '1' (0x31), so the higher version number
  // loses to 1.9.0_0.
  chromium_ext(chrome / "Default", "aaa", "1.10.0_0", R"({"name": "Ten", "version": "1.10"})");
  fs::create_directories(chrome / "Default/Extensions/aaa/9.9.9_0");
  // The browser folder itself holds an "Extensions" folder too.
  chromium_ext(chrome, "bbb", "1_0", R"({"version": 3})");
  // A profile that is a file, and an extension without any manifest.
  write(chrome / "Profile 2", "not a folder");
  fs::create_directories(chrome / "Default/Extensions/ccc/1_0");

  auto records = scan_browser_extensions(home.path());
  // "aaa" counts once in spite of its three version folders, and "bbb" is the other record; "ccc",
  // "Profile 1" and "Profile 2" give none.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, "aaa");
  EXPECT_EQ(records[0].name, "Nine");
  EXPECT_EQ(records[0].version, "1.9");
  EXPECT_EQ(records[0].profile, "Default");
  EXPECT_EQ(records[0].profile_name, "Personal");
  EXPECT_EQ(records[0].path, (chrome / "Default/Extensions/aaa/1.9.0_0").string());
  // No preference file was written, so there is no settings entry to decide from, and the answer
  // must stay open rather than become true.
  EXPECT_EQ(records[0].enabled, std::nullopt);
  // Listed profile first, then the browser folder, also named "Default".
  EXPECT_EQ(records[1].id, "bbb");
  EXPECT_EQ(records[1].profile, "Default");
  EXPECT_EQ(records[1].name, "bbb");  // no text name: the id
  // The manifest gives the number 3, and only text is taken as a version.
  EXPECT_EQ(records[1].version, std::nullopt);
}

// Each row writes one extension and compares the name the scan makes from manifest, default locale
// and catalogue. Where no message can be found, the manifest's own text is expected unchanged, so
// the extension is still reported.
TEST(ExtensionScanner, LocalisedNames) {
  struct Case {
    const char* name;
    // The row with null here has its catalogue under "en" and still expects "Hello", so "en" is
    // what the scan falls back to.
    const char* default_locale;  // null: none
    const char* catalogue_path;  // under _locales; null: none
    const char* catalogue;
    const char* want;
  } cases[] = {
      {"__MSG_appName__", "de", "de", R"({"APPNAME": {"message": "Hallo"}, "zzz": {}})", "Hallo"},
      {"__MSG_appName__", nullptr, "en", R"({"appname": {"message": "Hello"}})", "Hello"},
      {"__MSG_appName__", "de", nullptr, nullptr, "__MSG_appName__"},
      {"__MSG_appName__", "de", "de", R"({"appname": {"message": 7}})", "__MSG_appName__"},
      {"__MSG_appName__", "de", "de", R"(["x"])", "__MSG_appName__"},
      // Other characters than ASCII letters must match exactly.
      {"__MSG_app_Name__", "de", "de", R"({"APP-NAME": {"message": "no"}})", "__MSG_app_Name__"},
      {"__MSG_appName", "de", "de", R"({"appname": {"message": "no"}})", "__MSG_appName"},
      {"__MSG__", "de", "de", R"({"": {"message": "no"}})", "__MSG__"},
      // A locale that leads out of "_locales" reads nothing.
      {"__MSG_appName__", "../../x", "../../x", R"({"appname": {"message": "escaped"}})", "__MSG_appName__"},
      {"__MSG_appName__", "..", "..", R"({"appname": {"message": "escaped"}})", "__MSG_appName__"},
  };
  for (const auto& c : cases) {
    TempDir home;
    fs::path version = home.path() / kChrome / "Default/Extensions/id1/1_0";
    Json manifest = {{"name", c.name}};
    // Left out altogether for null, so the scan meets a manifest without the member and not one
    // with an empty value.
    if (c.default_locale) manifest["default_locale"] = c.default_locale;
    write(version / "manifest.json", manifest.dump());
    if (c.catalogue_path) {
      fs::path file = version / "_locales" / c.catalogue_path / "messages.json";
      // Made from the path with its dots still in it, so that "_locales" itself exists. The system
      // can walk through "_locales/.." only if that folder is there; otherwise the escaping rows
      // would find no file and pass for the wrong reason.
      fs::create_directories(file.parent_path());
      // Normalised, "_locales/../../x" becomes "id1/x" and "_locales/.." becomes the version
      // folder, so the catalogue really lies where such a locale would lead.
      write(file.lexically_normal(), c.catalogue);
    }
    auto records = scan_browser_extensions(home.path());
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].name, c.want) << c.name << " " << (c.default_locale ? c.default_locale : "-");
  }
  // The length 4 is passed because the text has a NUL inside; without it the string would end
  // there as "de", which is an acceptable name.
  EXPECT_FALSE(scanner_internal::safe_file_name(std::string("de\0x", 4)));
  EXPECT_TRUE(scanner_internal::safe_file_name("pt_BR"));
}

// The odd extensions share one profile with good ones, so this also shows that a broken manifest
// does not stop its neighbours from being reported.
TEST(ExtensionScanner, ManifestsThatAreOddOrBroken) {
  TempDir home;
  fs::path ext = home.path() / kChrome / "Default/Extensions";
  std::string long_name(10000, 'n');
  // Two byte-order marks, because every leading one has to go and not just the first.
  write(ext / "bom/1/manifest.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"name\": \"Bom\"}");
  write(ext / "badutf/1/manifest.json", "{\"name\": \"\xFF\xFE\"}");
  write(ext / "notjson/1/manifest.json", "{\"name\": ");
  // A repeated member name counts as broken JSON, so no record is expected, not even one with the
  // last value.
  write(ext / "dup/1/manifest.json", R"({"name": "a", "name": "b"})");
  write(ext / "long/1/manifest.json", Json{{"name", long_name}}.dump());
  // Text where a list belongs gives no permissions; among the hosts the repeat and the number are
  // dropped.
  write(ext / "perms/1/manifest.json",
        R"({"name": "P", "permissions": "tabs", "host_permissions": ["https://a/*", "https://a/*", 5]})");
  fs::create_directories(ext / "fifo/1");
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a scan
  // that tried it would hang the test.
  ASSERT_EQ(::mkfifo((ext / "fifo/1/manifest.json").c_str(), 0600), 0);
  // A loop of links inside Extensions is an entry like any other, and leads nowhere.
  fs::create_directory_symlink(ext / "loop", ext / "loop");
  // Larger than memory: passed over at once, a manifest and the profile's
  // preferences alike.
  testing::plant_odd(ext / "huge/1/manifest.json", testing::Odd::huge, "{}");
  testing::plant_odd(home.path() / kChrome / "Default/Preferences", testing::Odd::huge, "{}");

  auto records = scan_browser_extensions(home.path());
  std::map<std::string, BrowserExtension> by_id;
  for (auto& r : records) by_id[r.id] = r;
  // Uses count and not operator[], which would insert an empty record for a missing id.
  EXPECT_EQ(by_id.count("badutf") + by_id.count("notjson") + by_id.count("dup") + by_id.count("fifo") +
                by_id.count("loop") + by_id.count("huge"),
            0u);
  ASSERT_EQ(by_id.count("bom"), 1u);
  EXPECT_EQ(by_id["bom"].name, "Bom");
  EXPECT_EQ(by_id["long"].name, long_name);
  // A missing record would pass this check too, as operator[] makes an empty one; the check of the
  // hosts after it rules that out.
  EXPECT_TRUE(by_id["perms"].permissions.empty());
  EXPECT_EQ(by_id["perms"].hosts, std::vector<std::string>{"https://a/*"});
}

TEST(ExtensionScanner, ChromiumPermissionsAndHosts) {
  Json manifest = Json::parse(R"({
    "permissions": ["tabs", "https://b/*", "<all_urls>", "cookies", 3, "tabs"],
    "optional_host_permissions": ["*://c/*", "storage"],
    "host_permissions": ["https://b/*"],
    "content_scripts": [{"matches": ["https://d/*"]}, {"matches": "x"}, 5]
  })");
  std::vector<std::string> perms, hosts;
  scanner_internal::chromium_permissions(manifest, perms, hosts);
  EXPECT_EQ(perms, (std::vector<std::string>{"cookies", "storage", "tabs"}));
  EXPECT_EQ(hosts, (std::vector<std::string>{"*://c/*", "<all_urls>", "https://b/*", "https://d/*"}));
}

// In these rows an extension is off when "disable_reasons" is a non-empty list or a positive whole
// number, or when "state" is 0. Values of another kind or sign leave it on, and an empty list does
// not overrule a state of 0.
TEST(ExtensionScanner, ChromiumSwitchedOnRules) {
  struct Case {
    const char* entry;
    bool on;
  } cases[] = {
      {R"({})", true},
      {R"({"disable_reasons": [], "state": 0})", false},
      {R"({"disable_reasons": 0})", true},
      {R"({"disable_reasons": [1]})", false},
      {R"({"disable_reasons": 2})", false},
      {R"({"disable_reasons": -2})", true},
      {R"({"disable_reasons": 0.5})", true},
      {R"({"disable_reasons": "1"})", true},
      {R"({"state": 1})", true},
      {R"({"state": 0})", false},
      {R"({"state": -1})", true},
      {R"({"state": 1.0})", true},
      {R"({"disable_reasons": [4], "state": 1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scanner_internal::chromium_enabled(Json::parse(c.entry)), c.on) << c.entry;
}

TEST(ExtensionScanner, SettingsComeFromThePreferenceFilesInOrder) {
  TempDir home;
  fs::path profile = home.path() / kChrome / "Default";
  chromium_ext(profile, "on", "1", R"({"name": "On", "update_url": "https://clients2.google.com/service/update2/crx"})");
  chromium_ext(profile, "off", "1", R"({"name": "Off", "update_url": "https://example.com/update"})");
  chromium_ext(profile, "none", "1", R"({"name": "None"})");
  // This file lists just "on", while the other one switches off both. So "on" tells which file
  // wins, and "off" shows that the second file still counts for an id the first one lacks.
  write(profile / "Secure Preferences", R"({"extensions": {"settings": {"on": {"state": 1}}}})");
  // Twenty megabytes of other preferences do not get in the way.
  std::string big = R"({"extensions": {"settings": {"on": {"state": 0}, "off": {"state": 0}}}, "pad": ")" +
                    std::string(20u << 20, 'x') + "\"}";
  // About 20 MiB, well under the 64 MiB of kMaxBrowserFileBytes, so the file must be read and not
  // passed over.
  write(profile / "Preferences", big);
  auto records = scan_browser_extensions(home.path());
  std::map<std::string, BrowserExtension> by_id;
  for (auto& r : records) by_id[r.id] = r;
  EXPECT_EQ(by_id["on"].enabled, true);  // Secure Preferences is read first
  EXPECT_EQ(by_id["off"].enabled, false);
  EXPECT_EQ(by_id["none"].enabled, std::nullopt);
  // Both extensions name an update address, so it is the host in it that makes the difference, not
  // its mere presence.
  EXPECT_TRUE(by_id["on"].from_store);
  EXPECT_FALSE(by_id["off"].from_store);
}

TEST(ExtensionScanner, FirefoxAddOns) {
  TempDir home;
  fs::path firefox = home.path() / ".mozilla/firefox";
  // A file among the profiles; it names them.
  write(firefox / "profiles.ini",
        "[General]\r\nStartWithLastProfile=1\r\n\r\n"
        "[Profile1]\r\nName=Work\r\nIsRelative=1\r\nPath=ab12.default-release\r\n\r\n"
        "[Profile0]\r\nName=Elsewhere\r\nIsRelative=0\r\nPath=/elsewhere/cd34.default\r\n"
        "[Install4F96D1932A9F858E]\r\nDefault=ab12.default-release\r\n");
  // The folder name equals the Path of "Profile1", which is where "Work" must come from. The ini
  // file ends its lines with CR LF, and a CR left on the value would spoil that match.
  write(firefox / "ab12.default-release/extensions.json", R"({"addons": [
    {"type": "extension", "id": "one@x", "version": "2", "active": true,
     "defaultLocale": {"name": "One"}, "sourceURI": "https://addons.mozilla.org/f/1.xpi",
     "userPermissions": {"permissions": ["tabs", "tabs"], "origins": ["https://a/*", "https://a/*"]},
     "path": "/p/one.xpi", "location": "app-profile"},
    {"type": "extension", "location": 7},
    {"type": "extension", "location": "app-builtin", "id": "builtin"},
    {"type": "extension", "location": "app-system-defaults", "id": "sys"},
    {"type": "theme", "id": "theme"},
    "not an object",
    {"type": "extension", "id": "off@x", "active": false, "defaultLocale": {"name": "Off"}}
  ]})");
  // An object where the list of add-ons belongs gives no records and leaves the Firefox ones
  // untouched.
  write(home.path() / ".librewolf/p1/extensions.json", R"({"addons": {}})");
  auto records = scan_browser_extensions(home.path());
  // Three of the seven entries remain: the built-in one, the system default, the theme and the
  // plain text are left out, while a "location" that is a number does not exclude its entry.
  ASSERT_EQ(records.size(), 3u);
  const auto& one = records[0];
  EXPECT_EQ(one.browser, Browser::Firefox);
  EXPECT_EQ(one.profile, "ab12.default-release");
  EXPECT_EQ(one.profile_name, "Work");
  EXPECT_EQ(one.name, "One");
  EXPECT_EQ(one.version, "2");
  EXPECT_EQ(one.enabled, true);
  EXPECT_TRUE(one.from_store);
  // Unlike the Chromium lists, these are kept as the file has them, repeats included.
  EXPECT_EQ(one.permissions, (std::vector<std::string>{"tabs", "tabs"}));
  EXPECT_EQ(one.hosts, (std::vector<std::string>{"https://a/*", "https://a/*"}));
  EXPECT_EQ(one.path, "/p/one.xpi");
  // No id: the empty identifier; no name: "?"; no "active": undetermined.
  EXPECT_EQ(records[1].id, "");
  EXPECT_EQ(records[1].name, "?");
  EXPECT_EQ(records[1].enabled, std::nullopt);
  EXPECT_EQ(records[2].enabled, false);
}

TEST(ExtensionScanner, FlatpakFoldersFollowTheNativeOneAndBrowsersGoInTableOrder) {
  TempDir home;
  write(home.path() / ".mozilla/firefox/p/extensions.json",
        R"({"addons": [{"type": "extension", "id": "fx"}]})");
  chromium_ext(home.path() / ".var/app/com.google.Chrome/config/google-chrome/Default", "flat", "1", "{}");
  chromium_ext(home.path() / kChrome / "Default", "native", "1", "{}");
  chromium_ext(home.path() / ".config/chromium/Default", "chromium", "1", "{}");
  auto records = scan_browser_extensions(home.path());
  std::vector<std::string> ids;
  for (auto& r : records) ids.push_back(r.id);
  // Firefox was written first and the Flatpak Chrome before the native one, so this order cannot
  // stem from the order of creation.
  EXPECT_EQ(ids, (std::vector<std::string>{"native", "flat", "chromium", "fx"}));
  EXPECT_TRUE(scan_browser_extensions(std::nullopt).empty());
}

}  // namespace
}  // namespace tw
