/*
 * Runs the module against a fixture in place of the browsers, the icon folders and the file
 * manager. The fixture supplies the records and icons and notes each icon lookup and each revealed
 * path, so the tests check replies and calls alike. Together they cover the order of the rows, how
 * long icons and records are kept over lists and restarts, and the errors of `reveal`.
 */
#include "modules/browser_extensions/browser_extensions_module.h"

#include <gtest/gtest.h>

#include "core/host/host_test_support.h"

namespace tw {
namespace {

// The functions made here hold a pointer to the fixture, so it must outlive the module and stay in
// place. In return a test can change `records` between two lists, as if extensions came and went.
struct Fixture {
  std::vector<BrowserExtension> records;
  std::map<Browser, std::optional<std::string>> icons;
  std::vector<Browser> icon_lookups;
  std::vector<std::string> revealed;

  ExtensionsModule make() {
    ExtensionsDeps deps;
    deps.scan = [this] { return records; };
    deps.icon = [this](Browser b) {
      icon_lookups.push_back(b);
      // A browser the test gave no icon gets an empty entry here, which the module takes as not
      // found.
      return icons[b];
    };
    deps.reveal = [this](const std::string& path) -> Status {
      // This one path plays the part of a file manager that fails.
      if (path == "/gone") return Message("error.disk.reveal_failed").with("path", path);
      revealed.push_back(path);
      return {};
    };
    return ExtensionsModule(std::move(deps));
  }
};

// Leaves enabled, path and version unset; a test fills in only what it is about.
BrowserExtension ext(Browser b, std::string profile, std::string id, std::string name) {
  BrowserExtension e;
  e.browser = b;
  e.profile = std::move(profile);
  e.id = std::move(id);
  e.name = std::move(name);
  e.from_store = true;
  return e;
}

std::vector<std::string> names(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["name"]);
  return out;
}

// Each record tests one rule: an extension that is off, one with a higher level, and names that
// differ in case or accent.
TEST(ExtensionsModule, RowsAreSortedOffLastThenLevelThenLowerCasedName) {
  Fixture f;
  auto off_high = ext(Browser::Chrome, "Default", "a", "Off high");
  off_high.enabled = false;
  off_high.hosts = {"<all_urls>"};
  auto on_low = ext(Browser::Chrome, "Default", "b", "zeta");
  on_low.enabled = true;
  auto upper = ext(Browser::Firefox, "p", "c", "Beta");
  auto lower = ext(Browser::Firefox, "p", "d", "alpha");
  auto accented = ext(Browser::Firefox, "p", "e", "ÄLPHA");  // lower-cases to "älpha", after "alpha" and "beta"
  auto medium = ext(Browser::Chrome, "Profile 1", "f", "Medium");
  medium.permissions = {"tabs"};
  f.records = {off_high, on_low, upper, lower, accented, medium};
  auto m = f.make();
  ASSERT_TRUE(m.start({}).ok());
  auto rows = m.call("list", Json::object());
  ASSERT_TRUE(rows.ok());
  // "Off high" is last although it may reach all sites, since being off outweighs the level.
  // "Medium" leads through its "tabs" permission, and the rest follow by lower-cased name.
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"Medium", "alpha", "Beta", "zeta", "ÄLPHA", "Off high"}));
  const Json& first = (*rows)[0];
  EXPECT_EQ(first.dump(),
            R"({"browser":"chrome","can_reveal":false,"enabled":null,"findings":[{"key":"tabs","level":"medium"}],)"
            R"("from_store":true,"key":"Chrome/Profile 1/f","level":"medium","name":"Medium","profile":"Profile 1",)"
            R"("profile_name":null,"site_count":0,"sites":[],"version":null})");
}

TEST(ExtensionsModule, IconsOncePerBrowserAndCachedWhenFound) {
  Fixture f;
  // Two Chrome profiles and one Firefox: three records, but only two browsers to look up.
  f.records = {ext(Browser::Chrome, "Default", "a", "A"), ext(Browser::Chrome, "Profile 1", "b", "B"),
               ext(Browser::Firefox, "p", "c", "C")};
  f.icons[Browser::Chrome] = std::string("png");
  auto m = f.make();
  ASSERT_TRUE(m.start({}).ok());
  EXPECT_EQ(m.call("icons", Json::object())->dump(), "{}");  // before any list
  ASSERT_TRUE(m.call("list", Json::object()).ok());
  auto icons = m.call("icons", Json::object());
  EXPECT_EQ(icons->dump(), R"({"chrome":"data:image/png;base64,cG5n"})");
  // The second call repeats only the lookup that failed, which makes three in total.
  ASSERT_TRUE(m.call("icons", Json::object()).ok());
  // Chrome found once and kept; Firefox, not found, is asked again.
  EXPECT_EQ(f.icon_lookups, (std::vector<Browser>{Browser::Chrome, Browser::Firefox, Browser::Firefox}));
  m.stop();
  ASSERT_TRUE(m.start({}).ok());
  ASSERT_TRUE(m.call("list", Json::object()).ok());
  EXPECT_EQ(m.call("icons", Json::object())->dump(), R"({"chrome":"data:image/png;base64,cG5n"})");
  // After the restart Chrome still comes from the cache, so just one more lookup, for Firefox, is
  // added to the three.
  EXPECT_EQ(f.icon_lookups.size(), 4u);
}

TEST(ExtensionsModule, RevealAndItsErrors) {
  testing::TempDir dir;
  Fixture f;
  auto a = ext(Browser::Chrome, "Default", "a", "A");
  // A folder that exists, so `can_reveal` is true for this one and false for "/gone".
  a.path = dir.path().string();
  auto gone = ext(Browser::Chrome, "Default", "g", "G");
  gone.path = "/gone";
  auto nopath = ext(Browser::Firefox, "p", "n", "N");
  f.records = {a, gone, nopath};
  auto m = f.make();
  // Before the start a known and an unknown method get the same error.
  EXPECT_EQ(m.call("list", Json::object()).error().key(), "error.module.not_running");
  EXPECT_EQ(m.call("nope", Json::object()).error().key(), "error.module.not_running");
  ASSERT_TRUE(m.start({}).ok());
  // Running, but without a list there are no records to search.
  EXPECT_EQ(m.call("reveal", Json{{"key", "Chrome/Default/a"}}).error().key(), "error.extensions.gone");
  auto rows = m.call("list", Json::object());
  EXPECT_EQ((*rows)[0]["can_reveal"], true);
  EXPECT_EQ((*rows)[1]["can_reveal"], false);

  // The argument may come as an object or as an array with one element. Bad arguments are refused
  // with a detail; a key that is not listed and an extension without a path both count as gone.
  struct Case {
    Json args;
    std::string want;  // reply, or error key and detail
  } cases[] = {
      {Json{{"key", "Chrome/Default/a"}}, "{}"},
      {Json::array({"Chrome/Default/a"}), "{}"},
      {Json{{"key", 5}}, "error.module.bad_args invalid type: integer `5`, expected a string"},
      {Json::array({"a", "b"}), "error.module.bad_args invalid length 2, expected fewer elements in array"},
      {Json::object(), "error.module.bad_args missing field `key`"},
      {Json{{"key", "Firefox/p/n"}}, "error.extensions.gone "},
      {Json{{"key", "Chrome/Default/zzz"}}, "error.extensions.gone "},
      {Json{{"key", "Chrome/Default/g"}}, "error.disk.reveal_failed "},
  };
  for (const auto& c : cases) {
    auto r = m.call("reveal", c.args);
    // An error without a detail leaves just the key and the space after it, hence the trailing
    // space in some expected texts.
    std::string got = r.ok() ? r->dump() : r.error().key() + " " + (r.error().param("detail") ? *r.error().param("detail") : "");
    EXPECT_EQ(got, c.want) << c.args.dump();
  }
  // Two entries for the two cases that succeeded; the failing "/gone" and the refused arguments
  // add none.
  EXPECT_EQ(f.revealed, (std::vector<std::string>{dir.path().string(), dir.path().string()}));

  // A key from an earlier list whose extension has gone since.
  f.records = {nopath};
  ASSERT_TRUE(m.call("list", Json::object()).ok());
  EXPECT_EQ(m.call("reveal", Json{{"key", "Chrome/Default/a"}}).error().key(), "error.extensions.gone");
  // After stop and start the records are gone until the next list.
  f.records = {a};
  ASSERT_TRUE(m.call("list", Json::object()).ok());
  m.stop();
  ASSERT_TRUE(m.start({}).ok());
  EXPECT_EQ(m.call("reveal", Json{{"key", "Chrome/Default/a"}}).error().key(), "error.extensions.gone");
  // While the module runs, an unknown method has an error of its own.
  EXPECT_EQ(m.call("other", Json::object()).error().key(), "error.module.unknown_method");
}

}  // namespace
}  // namespace tw
