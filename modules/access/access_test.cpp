/*
 * Tests the granted and the chosen folders against a temporary tree, looking at both the lists in
 * memory and the file left behind. The config alone decides whether a store acts as sandboxed, and
 * lambdas replace parts of the bookmark service where a stale or failing bookmark is needed.
 * kept() and granted() do not load the file, so a test calls is_granted, grant or load before it
 * reads them.
 */
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "modules/access/chosen_folders.h"
#include "modules/access/granted_folders.h"
#include "platform/disk/testing/temp_tree.h"

namespace tw {
namespace {

using testing::TempTree;

// A sandboxed setup whose state file lies inside the test's own tree, so two stores built from one
// tree share the file.
GrantedFolders::Config sandbox(const TempTree& t, BookmarkService b = BookmarkService::system()) {
  GrantedFolders::Config c;
  c.sandboxed = true;
  c.file = t.path("data/disk_access.json");
  c.bookmarks = std::move(b);
  return c;
}

TEST(GrantedFolders, OutsideTheSandboxEverythingIsGranted) {
  TempTree t;
  GrantedFolders g({false, t.path("data/disk_access.json"), BookmarkService::system()});
  EXPECT_TRUE(g.is_granted("/anything"));
  g.grant(t.root());
  EXPECT_TRUE(g.kept().empty());
  EXPECT_FALSE(std::filesystem::exists(t.path("data/disk_access.json")));
}

TEST(GrantedFolders, LoadResolvesAndKeepsWhatFails) {
  TempTree t;
  t.dir("Work/Old");
  t.dir("Other");
  // A bookmark here is the path in hex, which the system service resolves back to the folder.
  // "abc" fails by its odd length and "zz" by its letters.
  write_granted_folders(t.path("data/disk_access.json"),
                        {{t.path("Work/Old"), hex_encode(t.path("Work/Old"))},
                         {t.path("Other"), hex_encode(t.path("Other"))},
                         {"/odd", "abc"},
                         {"/bad", "zz"}});
  GrantedFolders g(sandbox(t));
  // This first query loads the file. Work must not become granted through its child, nor "Othe" by
  // being the start of "Other".
  EXPECT_TRUE(g.is_granted(t.path("Other/x")));
  EXPECT_FALSE(g.is_granted(t.path("Work")));
  EXPECT_FALSE(g.is_granted(t.path("Othe")));
  EXPECT_EQ(g.granted().size(), 2u);

  g.grant(t.path("Work"));
  auto kept = g.kept();
  ASSERT_EQ(kept.size(), 4u) << "Work replaces Work/Old; entries that failed stay";
  EXPECT_EQ(kept[0].path, t.path("Work"));
  EXPECT_EQ(kept[1].path, t.path("Other"));
  EXPECT_EQ(kept[2], (Kept{"/odd", "abc"}));
  EXPECT_TRUE(g.is_granted(t.path("Work")));
  EXPECT_EQ(parse_kept(*read_file(t.path("data/disk_access.json"))), kept);

  // A subfolder of a granted folder adds nothing to the granted list but goes
  // first in the kept list.
  size_t before = g.granted().size();
  // The kept list grows from four to five: only entries inside Work/Old are removed, and its
  // parent Work is not one of them.
  g.grant(t.path("Work/Old"));
  EXPECT_EQ(g.granted().size(), before);
  EXPECT_EQ(g.kept()[0].path, t.path("Work/Old"));
}

TEST(GrantedFolders, KeepsTwelveAndRefreshesStaleBookmarks) {
  TempTree t;
  GrantedFolders g(sandbox(t));
  // Thirteen grants for twelve places: f0, the oldest, falls off the end.
  for (int i = 0; i < 13; ++i) {
    t.dir("f" + std::to_string(i));
    g.grant(t.path("f" + std::to_string(i)));
  }
  auto kept = g.kept();
  ASSERT_EQ(kept.size(), KEPT_FOLDERS_MAX);
  EXPECT_EQ(kept[0].path, t.path("f12"));
  EXPECT_EQ(kept.back().path, t.path("f1"));

  BookmarkService stale = BookmarkService::system();
  // Every bookmark resolves but reports itself stale, so load has to ask make for a new one. The
  // "new:" prefix tells a renewed bookmark from the old one, in memory and in the file.
  stale.resolve = [](std::string_view b) -> std::optional<BookmarkService::Resolved> {
    return BookmarkService::Resolved{std::string(b), true};
  };
  stale.make = [](const std::string& p) -> Result<std::string> { return "new:" + p; };
  GrantedFolders again(sandbox(t, stale));
  again.load();
  EXPECT_EQ(again.kept()[0].bookmark, hex_encode("new:" + t.path("f12")));
  EXPECT_EQ(parse_kept(*read_file(t.path("data/disk_access.json")))[0].bookmark, again.kept()[0].bookmark);
}

TEST(GrantedFolders, FailedBookmarkGrantsForThisRunOnly) {
  TempTree t;
  BookmarkService failing = BookmarkService::system();
  failing.make = [](const std::string&) -> Result<std::string> {
    return Message("error.access.bookmark").with("detail", "no");
  };
  GrantedFolders g(sandbox(t, failing));
  ::testing::internal::CaptureStderr();
  // The failure is logged as the message's text with its parameter. The folder still joins the
  // granted list, but grant returns before it touches the kept list or the file.
  g.grant(t.root());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[access] error.access.bookmark detail=no\n");
  EXPECT_TRUE(g.is_granted(t.root()));
  EXPECT_TRUE(g.kept().empty());
}

TEST(ChosenFolders, PlaceIdsAndLabels) {
  // The 64-bit FNV-1a hash of "a" is af63dc4c8601ec8c, and its low 48 bits are these twelve
  // digits. The literal pins the id, so a change of the hash would show here.
  EXPECT_EQ(chosen_folder_place("a").id, "folder_dc4c8601ec8c");
  Place p = chosen_folder_place("/home/ann/Photos/");
  EXPECT_EQ(p.label, "Photos");
  EXPECT_EQ(p.root, "/home/ann/Photos/");
  EXPECT_EQ(p.space_path, p.root);
  EXPECT_FALSE(p.cloud);
  EXPECT_EQ(chosen_folder_place("/").label, "/");
  EXPECT_EQ(chosen_folder_place("/x").id, chosen_folder_place("/x").id);
  EXPECT_NE(chosen_folder_place("/x").id, chosen_folder_place("/y").id);
}

TEST(ChosenFolders, AddRemoveAndFile) {
  std::vector<std::string> list;
  for (int i = 1; i <= 7; ++i) add_to_chosen(list, "/f" + std::to_string(i));
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.front(), "/f7");
  EXPECT_EQ(list.back(), "/f2");
  // "/f4/" equals "/f4" by components, so it replaces that entry: the size stays six and the new
  // spelling is the one stored.
  add_to_chosen(list, "/f4/");
  EXPECT_EQ(list.front(), "/f4/");
  EXPECT_EQ(list.size(), 6u);
  auto before = list;
  remove_chosen_folder(list, "folder_000000000000");
  EXPECT_EQ(list, before);
  remove_chosen_folder(list, chosen_folder_place("/f5").id);
  EXPECT_EQ(list.size(), 5u);

  TempTree t;
  auto file = t.path("data/disk_folders.json");
  save_json_pretty(file, {"/a", "/b"});
  EXPECT_EQ(*read_file(file), "[\n  \"/a\",\n  \"/b\"\n]");
  save_json_pretty(file, {"/ok", "/bad\xff"});
  EXPECT_EQ(*read_file(file), "[\n  \"/a\",\n  \"/b\"\n]") << "a path that is not UTF-8 keeps the old file";
  save_json_pretty(file, {});
  EXPECT_EQ(*read_file(file), "[]");

  EXPECT_EQ(parse_folder_list(" \n[\"/a\"]\t"), (std::vector<std::string>{"/a"}));
  // One number among the texts discards "/a" as well; nothing is returned in part.
  EXPECT_TRUE(parse_folder_list("[\"/a\", 1]").empty());
  EXPECT_TRUE(parse_folder_list("{}").empty());
  EXPECT_TRUE(parse_folder_list("[\"/a\"] x").empty());
}

}  // namespace
}  // namespace tw
