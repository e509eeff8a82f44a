/*
 * Tests the folder text as a pure function, then from_path() against real files in a temporary
 * tree, then the JSON form. The tree's root serves as the home folder, so expected folders do not
 * depend on where the tree is created.
 */
#include "platform/search/search_hit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/disk/testing/temp_tree.h"

namespace tw {
namespace {

using tw::testing::TempTree;

TEST(SearchHit, FolderTextRelativeToHome) {
  const std::optional<std::string> home = "/home/ann";
  // Each case carries its own home, so that a trailing slash and a missing home can stand beside
  // the usual one.
  struct Case {
    std::string parent;
    std::optional<std::string> home;
    std::string text;
  };
  const Case cases[] = {
      {"/home/ann", home, "~"},
      {"/home/ann/Documents", home, "~/Documents"},
      {"/home/ann/Documents/Work", home, "~/Documents/Work"},
      {"/home/ann/Documents", std::string("/home/ann/"), "~/Documents"},
      {"/home/annex", home, "/home/annex"},  // whole components only
      {"/home", home, "/home"},
      {"/", home, "/"},
      {"/home/ann/Documents", std::nullopt, "/home/ann/Documents"},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_folder_text(c.parent, c.home), c.text) << c.parent;
}

TEST(SearchHit, DescribesWhatIsThere) {
  TempTree t;
  t.file("docs/report.txt", 1234);
  // lstat on a name inside docs needs search permission on docs, so the mode is set explicitly.
  ASSERT_EQ(::chmod(t.path("docs").c_str(), 0755), 0);
  t.symlink(t.path("docs"), "link");
  const std::optional<std::string> home = t.root();

  auto file = SearchHit::from_path(t.path("docs/report.txt"), home);
  EXPECT_EQ(file.name, "report.txt");
  EXPECT_EQ(file.folder, "~/docs");
  EXPECT_FALSE(file.is_dir);
  EXPECT_EQ(file.size, 1234u);
  ASSERT_TRUE(file.modified);
  // Only a lower bound, because the exact time depends on when the test runs.
  EXPECT_GT(*file.modified, 1600000000u);

  auto dir = SearchHit::from_path(t.path("docs"), home);
  EXPECT_TRUE(dir.is_dir);
  EXPECT_FALSE(dir.size);
  // docs lies directly in the root, so its parent is home itself and no "/rest" follows.
  EXPECT_EQ(dir.folder, "~");

  // A link to a folder is not a folder, and has no size.
  auto link = SearchHit::from_path(t.path("link"), home);
  EXPECT_FALSE(link.is_dir);
  EXPECT_FALSE(link.size);
  EXPECT_TRUE(link.modified);

  // Gone between the tool's answer and this read: still a hit.
  auto gone = SearchHit::from_path(t.path("docs/deleted.txt"), home);
  EXPECT_EQ(gone.name, "deleted.txt");
  EXPECT_FALSE(gone.is_dir);
  EXPECT_FALSE(gone.size);
  EXPECT_FALSE(gone.modified);

  // "/" has no last component, so the whole path becomes the name, and it is its own parent.
  auto root = SearchHit::from_path("/", std::nullopt);
  EXPECT_EQ(root.name, "/");
  EXPECT_EQ(root.folder, "/");
}

TEST(SearchHit, TextOfABadNameAndTheJsonForm) {
  // The byte 0xFF never occurs in valid UTF-8; it becomes U+FFFD, whose encoding is EF BF BD.
  auto hit = SearchHit::from_path("/tmp/no-such-\xff", std::nullopt);
  EXPECT_EQ(hit.path, "/tmp/no-such-\xEF\xBF\xBD");
  EXPECT_EQ(hit.name, "no-such-\xEF\xBF\xBD");
  // The path does not exist, so both optionals start empty. Setting one by hand shows a number and
  // a null in the same row.
  hit.size = 5;
  auto json = hits_to_json({hit});
  EXPECT_EQ(json.dump(),
            R"([{"folder":"/tmp","is_dir":false,"modified":null,"name":"no-such-�","path":"/tmp/no-such-�","size":5}])");
  EXPECT_EQ(hits_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace tw
