/*
 * Runs the path check against two fake modules, with one table row for each mix of who is on and
 * who knows the path. The fake fails in two ways, not running and not shown, and the second has
 * its own key for each module. The key that comes back therefore tells whose refusal was passed
 * on.
 */
#include "app/peek/shown_check.h"

#include <gtest/gtest.h>

#include <set>

namespace tw {
namespace {

// Two modules that each know some paths, or are off.
struct FakeModules {
  bool search_on = true, disk_on = true;
  std::set<std::string> search_shown, disk_shown;
  std::vector<std::string> calls;

  Result<Json> call(std::string_view id, std::string_view method, Json args) {
    calls.push_back(std::string(id) + "." + std::string(method));
    std::string path = args["path"];
    // Any id but "search.files" is taken for the disk module.
    bool on = id == "search.files" ? search_on : disk_on;
    // Tested before the path, so a module that is off fails even for a path it knows.
    if (!on) return Message("error.module.not_running").with("id", std::string(id));
    const auto& shown = id == "search.files" ? search_shown : disk_shown;
    if (!shown.count(path)) {
      return Message(id == "search.files" ? "error.search.not_shown" : "error.disk.not_shown");
    }
    return Json(true);
  }
};

TEST(EnsurePathShown, EitherModuleLetsAPathThroughAndTheSearchErrorIsTheAnswer) {
  struct Case {
    const char* name;
    bool search_on, disk_on;
    bool search_knows, disk_knows;
    std::string error;  // empty: allowed
  } cases[] = {
      {"shown by the search", true, true, true, false, ""},
      {"shown only by the disk view", true, true, false, true, ""},
      {"shown by neither", true, true, false, false, "error.search.not_shown"},
      {"search off, disk view shows it", false, true, false, true, ""},
      {"both off", false, false, false, false, "error.module.not_running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so calls.front() is the first call of that row.
    FakeModules m;
    m.search_on = c.search_on;
    m.disk_on = c.disk_on;
    if (c.search_knows) m.search_shown.insert("/home/me/a.txt");
    if (c.disk_knows) m.disk_shown.insert("/home/me/a.txt");
    Status s = ensure_path_shown(
        [&m](std::string_view id, std::string_view method, Json args) { return m.call(id, method, std::move(args)); },
        "/home/me/a.txt");
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok());
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().key(), c.error);
      // Both modules give this same key when off; only the id parameter tells whose error it is.
      if (c.error == "error.module.not_running") {
        EXPECT_EQ(*s.error().param("id"), "search.files");
      }
    }
    EXPECT_EQ(m.calls.front(), "search.files.check_shown");  // always asked first
  }
}

}  // namespace
}  // namespace tw
