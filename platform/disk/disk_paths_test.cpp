/*
 * Pins the path rules the disk code leans on: comparison and nesting go by whole components, and
 * joining and taking the last name cope with the root and with trailing slashes.
 */
#include "platform/disk/disk_paths.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// "/a/bc" is not within "/a/b" although the text starts alike. An inner "." is dropped, but the
// leading one of "./a" still counts.
TEST(DiskPaths, SameAndWithin) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
    bool within;  // a within b
  } cases[] = {
      {"/a/b", "/a/b", true, true},
      {"/a//b/", "/a/b", true, true},
      {"/a/./b", "/a/b", true, true},
      {"/a/b/c", "/a/b", false, true},
      {"/a/bc", "/a/b", false, false},
      {"/a", "/a/b", false, false},
      {"a/b", "/a/b", false, false},
      {"./a", "a", false, false},
      {"/", "/", true, true},
      {"/x", "/", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(path_within(c.a, c.b), c.within) << c.a << " in " << c.b;
  }
}

TEST(DiskPaths, JoinAndLast) {
  EXPECT_EQ(join_path("/", "a"), "/a");
  EXPECT_EQ(join_path("/x", "a"), "/x/a");
  EXPECT_EQ(join_path("/x/", "a"), "/x/a");
  EXPECT_EQ(last_component("/a/b/"), "b");
  EXPECT_EQ(last_component("/"), "");
  EXPECT_EQ(last_component("rel"), "rel");
}

}  // namespace
}  // namespace tw
