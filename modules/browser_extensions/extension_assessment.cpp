/*
 * Turns a scanned extension's hosts, permissions and store flag into ranked findings.
 * assess_extension adds the host finding first, then the matches from the rule table, then the
 * store finding, and a stable sort by level keeps that order among equals. The overall level is
 * read from the front of the sorted list, so it has to be set after the sort.
 */
#include "modules/browser_extensions/extension_assessment.h"

#include <algorithm>

namespace tw {

namespace {

// Ties a permission, compared exactly and with case, to a finding key. Several rows may share a
// key; their findings are merged into one.
struct PermissionRule {
  std::string_view permission;
  std::string_view finding;
  Level level;
};

// Row order decides the order of findings of equal level.
constexpr PermissionRule kRules[] = {
    {"debugger", "debugger", Level::high},
    {"nativeMessaging", "native_messaging", Level::high},
    {"proxy", "proxy", Level::high},
    {"webRequestBlocking", "web_request", Level::high},
    {"webRequest", "web_request", Level::medium},
    {"cookies", "cookies", Level::high},
    {"desktopCapture", "capture", Level::high},
    {"tabCapture", "capture", Level::high},
    {"history", "history", Level::high},
    {"management", "management", Level::high},
    {"clipboardRead", "clipboard", Level::high},
    {"privacy", "privacy", Level::medium},
    {"declarativeNetRequest", "net_request", Level::medium},
    {"declarativeNetRequestWithHostAccess", "net_request", Level::medium},
    {"tabs", "tabs", Level::medium},
    {"webNavigation", "tabs", Level::medium},
    {"downloads", "downloads", Level::medium},
    {"browsingData", "browsing_data", Level::medium},
    {"bookmarks", "bookmarks", Level::medium},
    {"topSites", "history", Level::medium},
    {"geolocation", "geolocation", Level::medium},
    {"contentSettings", "content_settings", Level::medium},
};

constexpr std::string_view kAllSites[] = {"<all_urls>", "*://*/",     "*://*/*",    "http://*/",
                                          "http://*/*", "https://*/", "https://*/*"};

constexpr size_t kShownSites = 20;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::low: return "low";
    case Level::medium: return "medium";
    case Level::high: return "high";
  }
  // Reached only by a value outside the enumerators, since the switch returns for the named ones.
  return "low";
}

Assessment assess_extension(const BrowserExtension& e) {
  Assessment a;
  if (!e.hosts.empty()) {
    bool all = std::any_of(e.hosts.begin(), e.hosts.end(), [](const std::string& h) {
      return std::find(std::begin(kAllSites), std::end(kAllSites), h) != std::end(kAllSites);
    });
    a.findings.push_back(all ? Finding{"all_sites", Level::high} : Finding{"some_sites", Level::low});
  }
  for (const PermissionRule& rule : kRules) {
    if (std::find(e.permissions.begin(), e.permissions.end(), rule.permission) == e.permissions.end()) continue;
    auto same = std::find_if(a.findings.begin(), a.findings.end(),
                             [&](const Finding& f) { return f.key == rule.finding; });
    // A repeated key keeps its place and takes the higher level: "topSites" after "history" leaves
    // one "history" finding at high.
    if (same != a.findings.end()) same->level = std::max(same->level, rule.level);
    else a.findings.push_back({std::string(rule.finding), rule.level});
  }
  if (!e.from_store) a.findings.push_back({"not_from_store", Level::medium});
  // The sort must be stable, or findings of equal level would lose their table order.
  std::stable_sort(a.findings.begin(), a.findings.end(),
                   [](const Finding& x, const Finding& y) { return x.level > y.level; });
  a.level = a.findings.empty() ? Level::low : a.findings.front().level;
  bool everywhere = std::any_of(a.findings.begin(), a.findings.end(),
                                [](const Finding& f) { return f.key == "all_sites"; });
  // With "all_sites" present the list stays empty and the count 0. Otherwise the count is that of
  // the host patterns before the cut: 25 patterns give 20 shown and a count of 25.
  if (!everywhere) {
    a.sites.assign(e.hosts.begin(), e.hosts.begin() + std::min(e.hosts.size(), kShownSites));
    a.site_count = e.hosts.size();
  }
  return a;
}

}  // namespace tw
