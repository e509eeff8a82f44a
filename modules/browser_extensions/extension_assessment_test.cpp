/*
 * Runs assess_extension over a table of made-up extensions and compares the findings, overall
 * level, shown sites and site count. The findings are flattened into one string, so a wrong order
 * fails as surely as a wrong key or level.
 */
#include "modules/browser_extensions/extension_assessment.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Writes "key:level " for each finding, with a trailing space that the expected strings must carry
// as well.
std::string findings_text(const Assessment& a) {
  std::string out;
  for (const auto& f : a.findings) out += f.key + ":" + std::string(level_name(f.level)) + " ";
  return out;
}

TEST(ExtensionAssessment, FindingsLevelAndSites) {
  std::vector<std::string> many;
  // 25 patterns exceed the limit of 20 shown sites, so the list length and the count must differ.
  for (int i = 0; i < 25; ++i) many.push_back("https://site" + std::to_string(i) + ".example/*");
  // The text in "what" is printed when a check fails, to tell which row it was.
  struct Case {
    const char* what;
    std::vector<std::string> hosts;
    std::vector<std::string> permissions;
    bool from_store;
    std::string findings;
    Level level;
    size_t sites;
    uint64_t site_count;
  } cases[] = {
      {"everywhere, tabs and cookies, not from the store", {"<all_urls>"}, {"tabs", "cookies"}, false,
       "all_sites:high cookies:high tabs:medium not_from_store:medium ", Level::high, 0, 0},
      {"webRequest with its blocking form is one finding", {}, {"webRequest", "webRequestBlocking"}, true,
       "web_request:high ", Level::high, 0, 0},
      {"25 sites", many, {}, true, "some_sites:low ", Level::low, 20, 25},
      {"from the store, nothing asked", {}, {}, true, "", Level::low, 0, 0},
      {"names are case-sensitive", {"HTTPS://*/*"}, {"Tabs"}, true, "some_sites:low ", Level::low, 1, 1},
      {"topSites raises nothing above history", {}, {"topSites", "history"}, true, "history:high ", Level::high,
       0, 0},
      {"equal levels keep table order", {"*://*/*"}, {"geolocation", "privacy", "debugger"}, true,
       "all_sites:high debugger:high privacy:medium geolocation:medium ", Level::high, 0, 0},
  };
  // Each row starts from a fresh record, and fields not set here keep their defaults, as the
  // assessment reads just hosts, permissions and from_store.
  for (const auto& c : cases) {
    BrowserExtension e;
    e.hosts = c.hosts;
    e.permissions = c.permissions;
    e.from_store = c.from_store;
    Assessment a = assess_extension(e);
    EXPECT_EQ(findings_text(a), c.findings) << c.what;
    EXPECT_EQ(a.level, c.level) << c.what;
    EXPECT_EQ(a.sites.size(), c.sites) << c.what;
    EXPECT_EQ(a.site_count, c.site_count) << c.what;
  }
}

}  // namespace
}  // namespace tw
