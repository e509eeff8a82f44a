/*
 * Builds small trees with known names and sizes, then checks ids, totals, paths, removal and the
 * size-based views against values worked out by hand. Expected ids are written as literals, so
 * they hold only for this numbering: a folder comes first, then its files, its bucket if it has
 * one, and its subfolders, each followed by its contents. Child lists run by size instead, largest
 * first, so ids and list positions differ. Adding an entry to a test tree shifts the ids of
 * everything after it.
 */
#include "modules/disk_usage/tree/scan_tree.h"

#include <gtest/gtest.h>

#include "modules/disk_usage/tree/testing/tree_fixture.h"

namespace tw {
namespace {

using testing_tree::file;
using testing_tree::folder;

// Takes the root by value because roll_up consumes it. The check has to be an EXPECT: gtest's
// ASSERT macros return void, which a function returning a tree cannot do.
ScanTree build(DirNode root, std::string path = "/scan") {
  ScanTree t(std::move(path));
  EXPECT_EQ(t.roll_up(std::move(root)), 0u);
  return t;
}

// Copies the ids into a vector so that a whole list can be compared with == in one expectation.
std::vector<NodeId> kids(const ScanTree& t, NodeId id) {
  auto s = t.children(id);
  return {s.begin(), s.end()};
}

TEST(ScanTree, EmptyFolderIsOneNode) {
  ScanTree t = build(folder("/scan"));
  ASSERT_EQ(t.node_count(), 1u);
  EXPECT_EQ(t.size(0), 0u);
  EXPECT_EQ(t.items(0), 0u);
  EXPECT_TRUE(t.children(0).empty());
  EXPECT_EQ(t.kind(0), NodeKind::dir);
}

// root: x.bin(5), bucket(3 bytes, 2 files), dir a { b.txt(10) }, dir c (denied)
ScanTree sample() {
  // folder() has no parameter for the denied flag, so it is set here, before the node moves into
  // the list.
  DirNode denied = folder("c");
  denied.denied = true;
  std::vector<DirNode> subs;
  subs.push_back(folder("a", {file("b.txt", 10, 42)}));
  subs.push_back(std::move(denied));
  return build(folder("/scan", {file("x.bin", 5)}, std::move(subs), 3, 2));
}

TEST(ScanTree, IdsArePreOrderAndSizesRollUp) {
  ScanTree t = sample();
  ASSERT_EQ(t.node_count(), 6u);
  // 0 root, 1 x.bin, 2 bucket, 3 a, 4 b.txt, 5 c
  EXPECT_EQ(t.name(1), "x.bin");
  EXPECT_EQ(t.kind(2), NodeKind::small_files);
  EXPECT_EQ(t.name(2), "");
  EXPECT_EQ(t.name(3), "a");
  EXPECT_EQ(t.name(4), "b.txt");
  EXPECT_EQ(t.modified(4), 42);
  EXPECT_TRUE(t.denied(5));
  EXPECT_EQ(t.denied_dirs(), 1u);
  // 5 + 3 + 10; the denied folder adds nothing.
  EXPECT_EQ(t.size(0), 18u);
  // x.bin, the bucket's 2 files and b.txt; folders are not counted as items.
  EXPECT_EQ(t.items(0), 4u);
  // By size: a 10, x.bin 5, bucket 3, c 0.
  EXPECT_EQ(kids(t, 0), (std::vector<NodeId>{3, 1, 2, 5}));
}

TEST(ScanTree, EqualSizesKeepFilesFirstThenWalkOrder) {
  std::vector<DirNode> subs;
  subs.push_back(folder("s1", {file("in1", 7)}));
  subs.push_back(folder("s2", {file("in2", 7)}));
  // in1 takes id 3, which is why s2 is 4.
  ScanTree t = build(folder("/r", {file("file", 7)}, std::move(subs)));
  // file(1), s1(2), s2(4)
  EXPECT_EQ(kids(t, 0), (std::vector<NodeId>{1, 2, 4}));
}

TEST(ScanTree, PathsAndLookups) {
  ScanTree t = sample();
  EXPECT_EQ(t.relative_path(0), "");
  EXPECT_EQ(t.relative_path(4), "a/b.txt");
  EXPECT_EQ(t.relative_path(99), std::nullopt);
  EXPECT_EQ(t.path_of(0), "/scan");
  EXPECT_EQ(t.path_of(4), "/scan/a/b.txt");
  EXPECT_EQ(t.path_of(2), std::nullopt) << "a bucket has no path";
  EXPECT_EQ(t.path_of(99), std::nullopt);

  // Leading, trailing and repeated slashes are ignored, so a path of nothing but slashes names the
  // root.
  EXPECT_EQ(t.find_path(""), 0u);
  EXPECT_EQ(t.find_path("///"), 0u);
  EXPECT_EQ(t.find_path("a"), 3u);
  EXPECT_EQ(t.find_path("//a/"), 3u);
  EXPECT_EQ(t.find_path("x.bin"), std::nullopt) << "files never match";
  EXPECT_EQ(t.find_path("a/zzz"), std::nullopt);

  // The chain runs from the root down to the node itself: ids 0, 3, 4.
  auto chain = t.ancestors(4);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], (std::pair<std::string, NodeId>{"/scan", 0}));
  EXPECT_EQ(chain[2], (std::pair<std::string, NodeId>{"b.txt", 4}));
  EXPECT_TRUE(t.ancestors(99).empty());

  // A root that already ends in a slash must not get a second one when a name is joined to it.
  ScanTree slash = build(folder("/", {file("top", 2000000)}), "/");
  EXPECT_EQ(slash.path_of(1), "/top");
}

TEST(ScanTree, RawNameBytesRebuildTheSamePath) {
  // These bytes are not valid UTF-8; any conversion or replacement of them would break both the
  // path and the lookup below.
  std::string odd = "caf\xe9\xff";
  ScanTree t = build(folder("/r", {}, [&] {
                       std::vector<DirNode> v;
                       v.push_back(folder(odd, {file("x", 2)}));
                       return v;
                     }()),
                     "/r");
  EXPECT_EQ(t.path_of(2), "/r/" + odd + "/x");
  EXPECT_EQ(t.find_path(odd), 1u);
}

TEST(ScanTree, RemoveNodeShrinksAncestorsAndKeepsOrder) {
  // root { a { b { f10 (10), g (12) } }, z { big (25) }, y (20) }
  std::vector<DirNode> inner;
  inner.push_back(folder("b", {file("f10", 10), file("g", 12)}));
  std::vector<DirNode> top;
  top.push_back(folder("a", {}, std::move(inner)));
  top.push_back(folder("z", {file("big", 25)}));
  ScanTree t = build(folder("/r", {file("y", 20)}, std::move(top)));
  // ids: 0 root, 1 y, 2 a, 3 b, 4 f10, 5 g, 6 z, 7 big
  EXPECT_EQ(kids(t, 0), (std::vector<NodeId>{6, 2, 1}));  // z 25, a 22, y 20
  NodeId a = *t.find_path("a"), b = *t.find_path("a/b"), z = *t.find_path("z");
  EXPECT_EQ(t.size(a), 22u);

  // Returns the bytes removed and takes them off each ancestor: b and a go from 22 to 12, the root
  // from 67 to 57.
  EXPECT_EQ(t.remove_node(4), 10u);
  EXPECT_EQ(t.size(b), 12u);
  EXPECT_EQ(t.size(a), 12u);
  EXPECT_EQ(t.size(0), 57u);
  EXPECT_EQ(t.items(0), 3u);
  EXPECT_EQ(kids(t, 0), (std::vector<NodeId>{z, 1, a})) << "a (12) moved behind y (20)";
  EXPECT_FALSE(t.is_live(4));
  EXPECT_EQ(t.remove_node(4), std::nullopt) << "removed twice";
  EXPECT_EQ(t.remove_node(0), std::nullopt);

  // Only g (12) was left under a, so 12 comes back and the root drops to 45. Ids are not
  // renumbered: z keeps its own.
  EXPECT_EQ(t.remove_node(a), 12u);
  EXPECT_FALSE(t.is_live(a));
  EXPECT_FALSE(t.is_live(5)) << "the whole subtree is gone";
  EXPECT_TRUE(t.is_live(z));
  EXPECT_EQ(t.size(0), 45u);
}

TEST(ScanTree, RemoveBucketGivesNone) {
  ScanTree t = sample();
  EXPECT_EQ(t.remove_node(2), std::nullopt);
  EXPECT_EQ(t.size(0), 18u);
}

TEST(ScanTree, LargestFiles) {
  std::vector<FileRec> many;
  // Sizes cycle through 1000 to 1006, 100 files of each, so the 500 returned are those of 1002 and
  // up and the tie check below has long runs to work on.
  for (int i = 0; i < 700; ++i) many.push_back(file("f" + std::to_string(i), 1000 + (i % 7)));
  ScanTree t = build(folder("/r", std::move(many)));
  auto top = t.largest_files();
  ASSERT_EQ(top.size(), 500u);
  EXPECT_EQ(top[0].size, 1006u);
  for (size_t i = 1; i < top.size(); ++i) {
    ASSERT_GE(top[i - 1].size, top[i].size);
    if (top[i - 1].size == top[i].size) {
      ASSERT_LT(top[i - 1].id, top[i].id) << "ties keep walk order";
    }
  }
  EXPECT_TRUE(build(folder("/r")).largest_files().empty());
}

TEST(ScanTree, Nested) {
  std::vector<DirNode> subs;
  subs.push_back(folder("big", {file("inner", 900)}));
  ScanTree t = build(folder("/r", {file("a", 50), file("b", 40), file("zero", 0)}, std::move(subs)));
  // Depth 0 gives the node alone, still with its full size: 900 + 50 + 40 + 0.
  NestedNode n0 = t.nested(0, 0, 100);
  EXPECT_TRUE(n0.children.empty());
  EXPECT_EQ(n0.size, 990u);

  // With a minimum of 100, big (900) stands alone while a and b merge into one entry of 90 without
  // an id.
  NestedNode n = t.nested(0, 1, 100);
  ASSERT_EQ(n.children.size(), 2u);
  EXPECT_EQ(n.children[0].name, "big");
  EXPECT_TRUE(n.children[0].children.empty()) << "depth 1 has no grandchildren";
  EXPECT_EQ(n.children[1].kind, NodeKind::others);
  EXPECT_EQ(n.children[1].size, 90u);
  EXPECT_FALSE(n.children[1].id.has_value());

  // Here even big is under the minimum, so everything merges into a single entry.
  NestedNode all_small = t.nested(0, 2, 10000);
  ASSERT_EQ(all_small.children.size(), 1u);
  EXPECT_EQ(all_small.children[0].size, 990u);
}

TEST(ScanTree, LargeDirs) {
  const uint64_t M = LARGE_DIR_MIN;
  std::vector<DirNode> deep;
  deep.push_back(folder("c", {file("x", M)}));
  std::vector<DirNode> top;
  // a totals 2 * M, its own file plus c. c has exactly M and is listed, small is one byte short
  // and is not; the starting folder itself is left out.
  top.push_back(folder("a", {file("y", M)}, std::move(deep)));
  top.push_back(folder("small", {file("s", M - 1)}));
  ScanTree t = build(folder("/r", {}, std::move(top)));
  auto dirs = t.large_dirs(0, 8);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], (std::pair<std::string, uint64_t>{"a", 2 * M}));
  EXPECT_EQ(dirs[1], (std::pair<std::string, uint64_t>{"a/c", M}));
  // The second argument caps the number of folders returned.
  EXPECT_EQ(t.large_dirs(0, 1).size(), 1u);

  std::vector<DirNode> below;
  below.push_back(folder("only", {file("s", M - 1)}));
  EXPECT_TRUE(build(folder("/r", {}, std::move(below))).large_dirs(0, 8).empty());
}

TEST(ScanTree, VeryDeepTreesNeedNoDeepStack) {
  // Built from the innermost folder outwards, moving the chain into each new parent so that no
  // level is ever copied.
  DirNode chain = folder("leaf", {file("x", 3)});
  for (int i = 0; i < 100000; ++i) {
    DirNode up = folder("d");
    up.children.push_back(std::move(chain));
    chain = std::move(up);
  }
  ScanTree t = build(std::move(chain));
  EXPECT_EQ(t.size(0), 3u);
  // In pre-order the last id belongs to the deepest entry, the file x.
  EXPECT_TRUE(t.is_live(static_cast<NodeId>(t.node_count() - 1)));

  // This chain is never rolled up, so DirNode's own destruction has to cope with the depth.
  DirNode dropped = folder("d");
  for (int i = 0; i < 100000; ++i) {
    DirNode up = folder("d");
    up.children.push_back(std::move(dropped));
    dropped = std::move(up);
  }
  // Leaving scope destroys the chain without recursion.
}

}  // namespace
}  // namespace tw
