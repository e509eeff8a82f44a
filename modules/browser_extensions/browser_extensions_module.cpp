/*
 * Answers the module's three methods from the records of the last scan. `list` scans, keeps the
 * records and turns each into a sorted row; `icons` and `reveal` scan nothing themselves, so they
 * have nothing to work on until `list` has run. `stop` drops the records but keeps the icons
 * already found. Access to the system goes through ExtensionsDeps, apart from the check whether a
 * folder still exists.
 */
#include "modules/browser_extensions/browser_extensions_module.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "modules/browser_extensions/browser_extensions_manifest.h"
#include "modules/browser_extensions/browser_icons.h"
#include "modules/browser_extensions/extension_assessment.h"
#include "platform/basics/basics.h"
#include "platform/files/files.h"

namespace tw {

namespace {

// The full Unicode lower-case mapping, so names sort as people read them
// whatever their script.
std::string lower(const std::string& text) {
  std::string out;
  // The root locale makes the result independent of the user's language; "ÄLPHA" becomes "älpha".
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// False for no path and for one that can't be reached; stat follows links, so a link whose target
// is gone counts as unreachable too.
bool path_answers(const std::optional<std::string>& path) {
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0;
}

// Keeps the sort values beside the finished JSON, so that sorting needn't read them back out of
// it.
struct Row {
  Json json;
  bool off = false;
  Level level = Level::low;
  std::string sort_name;
};

}  // namespace

std::string extension_key(const BrowserExtension& e) {
  return std::string(browser_info(e.browser).label) + "/" + e.profile + "/" + e.id;
}

ExtensionsDeps system_extensions_deps() {
  ExtensionsDeps deps;
  // The home folder is asked for at each call, not once when the module is built.
  deps.scan = [] { return scan_browser_extensions(home_dir()); };
  deps.icon = [](Browser b) { return find_browser_icon(b, icon_data_folders(home_dir())); };
  deps.reveal = [](const std::string& path) { return reveal_in_finder(path); };
  return deps;
}

const MethodTable<ExtensionsModule> ExtensionsModule::kMethods{
    {"list", &ExtensionsModule::list},
    {"icons", &ExtensionsModule::icons},
    {"reveal", &ExtensionsModule::reveal},
};

ExtensionsModule::ExtensionsModule() : ExtensionsModule(system_extensions_deps()) {}

ExtensionsModule::ExtensionsModule(ExtensionsDeps deps)
    : ManifestModule(builtin_manifest(kExtensionsManifest, "extensions manifest is valid")), deps_(std::move(deps)) {}

Status ExtensionsModule::start(const ModuleContext&) {
  running_ = true;
  return {};
}

void ExtensionsModule::stop() {
  running_ = false;
  // Until the next `list`, `reveal` finds no key. icon_cache_ is left alone on purpose: it
  // outlives a restart of the module.
  records_.clear();
}

Result<Json> ExtensionsModule::call(const std::string& method, Json args) {
  // Stopped, every method answers the same, known or not.
  if (!running_) return not_running(manifest_.id);
  return kMethods.call(*this, method, args);
}

Result<Json> ExtensionsModule::list() {
  // Replaces the earlier records as a whole, so a key from an older list works only if its
  // extension was found again.
  records_ = deps_.scan();
  std::vector<Row> rows;
  rows.reserve(records_.size());
  for (const BrowserExtension& e : records_) {
    Assessment a = assess_extension(e);
    Json findings = Json::array();
    for (const Finding& f : a.findings) findings.push_back({{"key", f.key}, {"level", std::string(level_name(f.level))}});
    Row row;
    // Only a known false counts as off; an extension whose state is unknown sorts with those that
    // are on.
    row.off = e.enabled == false;
    row.level = a.level;
    row.sort_name = lower(e.name);
    row.json = {
        {"browser", std::string(browser_info(e.browser).json_name)},
        {"can_reveal", path_answers(e.path)},
        {"enabled", e.enabled ? Json(*e.enabled) : Json(nullptr)},
        {"findings", std::move(findings)},
        {"from_store", e.from_store},
        {"key", extension_key(e)},
        {"level", std::string(level_name(a.level))},
        {"name", e.name},
        {"profile", e.profile},
        {"profile_name", e.profile_name ? Json(*e.profile_name) : Json(nullptr)},
        {"site_count", a.site_count},
        {"sites", a.sites},
        {"version", e.version ? Json(*e.version) : Json(nullptr)},
    };
    rows.push_back(std::move(row));
  }
  // Extensions that are on come first, then the higher level, then the lower-cased name. Names
  // compare by bytes, so "älpha" comes after "zeta". Rows equal in all three keep the order of the
  // scan.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.off != b.off) return b.off;
    if (a.level != b.level) return a.level > b.level;
    return a.sort_name < b.sort_name;
  });
  Json out = Json::array();
  for (Row& r : rows) out.push_back(std::move(r.json));
  return out;
}

Result<Json> ExtensionsModule::icons() {
  Json out = Json::object();
  std::set<Browser> tried;
  for (const BrowserExtension& e : records_) {
    // Several extensions may share a browser; it is looked up once per call, whether or not an
    // icon is found.
    if (!tried.insert(e.browser).second) continue;
    auto cached = icon_cache_.find(e.browser);
    if (cached == icon_cache_.end()) {
      auto png = deps_.icon(e.browser);
      if (!png) continue;  // not cached: the next call tries again
      cached = icon_cache_.emplace(e.browser, data_url("image/png", *png)).first;
    }
    out[std::string(browser_info(e.browser).json_name)] = cached->second;
  }
  return out;
}

// The path comes from the matching record and not from the caller, so only the folder of an
// extension in the last list can be shown. No match and a record without a path give the same
// error.
Result<Json> ExtensionsModule::reveal(const extensions::KeyArgs& args) {
  auto found = std::find_if(records_.begin(), records_.end(),
                            [&](const BrowserExtension& e) { return extension_key(e) == args.key; });
  if (found == records_.end() || !found->path) return Message("error.extensions.gone");
  TW_TRY(deps_.reveal(*found->path));
  return Json::object();
}

}  // namespace tw
