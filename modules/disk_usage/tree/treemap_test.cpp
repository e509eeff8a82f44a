/*
 * Builds small scan trees by hand and checks the treemap's geometry, tile order and place
 * colouring against numbers that can be worked out on paper. The fixture's nodes are rolled up
 * into a ScanTree, TreemapBuilder lays that out from node 0, and the tests read the tiles in the
 * order they were added. A tile's parent is an index into that same list, so the expected
 * positions rely on a folder's contents following it directly. Tests that change min_area or
 * max_tiles drive the builder themselves and set the limit before calling layout.
 */
#include "modules/disk_usage/tree/treemap.h"

#include <gtest/gtest.h>

#include "modules/disk_usage/tree/testing/tree_fixture.h"

namespace tw {
namespace {

using testing_tree::file;
using testing_tree::folder;

// Moves each subtree into the vector; a braced vector would copy it, because initializer list
// elements are const.
std::vector<DirNode> dirs(DirNode a) {
  std::vector<DirNode> v;
  v.push_back(std::move(a));
  return v;
}
std::vector<DirNode> dirs(DirNode a, DirNode b) {
  std::vector<DirNode> v;
  v.push_back(std::move(a));
  v.push_back(std::move(b));
  return v;
}

// The path must fit the root's name: place rules compare full paths, so system_tree passes "/" to
// make its folders absolute.
ScanTree build(DirNode root, std::string path = "/scan") {
  ScanTree t(std::move(path));
  t.roll_up(std::move(root));
  return t;
}

// Lays out the root as treemap_payload does, with the start place taken from the rules and the
// builder's limits left at their defaults. Depth 0 and the empty parent belong to the root's
// children, since the root gets no tile of its own.
std::vector<TreemapTile> lay(const ScanTree& t, TreemapRect r, std::optional<std::string> home = std::nullopt) {
  PlaceRules rules(place_rules(home));
  TreemapBuilder b(t, rules);
  b.layout(0, r, 0, start_place(t, 0, rules), *t.path_of(0), std::nullopt);
  return b.take_tiles();
}

void expect_rect(const TreemapRect& r, double x, double y, double w, double h) {
  EXPECT_DOUBLE_EQ(r.x, x);
  EXPECT_DOUBLE_EQ(r.y, y);
  EXPECT_DOUBLE_EQ(r.w, w);
  EXPECT_DOUBLE_EQ(r.h, h);
}

// Tiles store single precision, so they are compared as floats, while squarify's own rectangles
// are compared as doubles.
void expect_tile(const TreemapTile& t, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(t.x, x);
  EXPECT_FLOAT_EQ(t.y, y);
  EXPECT_FLOAT_EQ(t.w, w);
  EXPECT_FLOAT_EQ(t.h, h);
}

TEST(Squarify, RowsOfTheClassicExample) {
  // Areas 6, 6, 4, 3, 2, 2, 1 in a 6 x 4 rectangle.
  std::vector<double> areas{6, 6, 4, 3, 2, 2, 1};
  // The first column holds 6 + 6 = 12 along the side of 4, so it is 3 wide; adding the 4 would
  // make that tile 4 x 1. The 3 x 4 left over takes 4 + 3 as a row 7/3 high. The last 3 x 5/3 is
  // wider than high, so 2, 2 and 1 each become a full-height column.
  auto r = squarify(areas, {0, 0, 6, 4});
  ASSERT_EQ(r.size(), 7u);
  expect_rect(r[0], 0, 0, 3, 2);
  expect_rect(r[1], 0, 2, 3, 2);
  expect_rect(r[2], 3, 0, 12.0 / 7, 7.0 / 3);
  expect_rect(r[3], 3 + 12.0 / 7, 0, 6.0 - (3 + 12.0 / 7), 7.0 / 3);
  expect_rect(r[4], 3, 7.0 / 3, 1.2, 5.0 / 3);
  expect_rect(r[5], 4.2, 7.0 / 3, 1.2, 5.0 / 3);
  // This x is the sum of several rounded widths, 3 + 1.2 + 1.2, hence the tolerance.
  EXPECT_NEAR(r[6].x, 5.4, 1e-12);
  EXPECT_NEAR(r[6].w, 0.6, 1e-12);
}

TEST(Squarify, EmptyRectangleGivesZeroSizes) {
  std::vector<double> areas{4, 2};
  // There is no side to divide by here. The result still needs one rectangle per area, and
  // comparing with 0 also rejects NaN.
  auto r = squarify(areas, {1, 1, 0, 0});
  ASSERT_EQ(r.size(), 2u);
  for (const auto& x : r) {
    EXPECT_EQ(x.w, 0);
    EXPECT_EQ(x.h, 0);
  }
}

TEST(Treemap, SingleFileCoversTheAreaAndIsNotNested) {
  ScanTree t = build(folder("/scan", {file("only.bin", 5000)}));
  auto tiles = lay(t, {0, 0, 200, 100});
  ASSERT_EQ(tiles.size(), 1u);
  expect_tile(tiles[0], 0, 0, 200, 100);
  EXPECT_EQ(tiles[0].id, std::optional<NodeId>(1));
  EXPECT_FALSE(tiles[0].nested);
  EXPECT_EQ(tiles[0].kind, NodeKind::file);
  EXPECT_FALSE(tiles[0].parent);
}

TEST(Treemap, ChildrenBelowTheMinimumAreaBecomeOneOthersTile) {
  // 80 x 60 = 4800 square pixels for 10,000,000 bytes: 1000 bytes are 0.48.
  std::vector<FileRec> files;
  for (int i = 0; i < 10; ++i) files.push_back(file("f" + std::to_string(i), 1000000));
  ScanTree t = build(folder("/scan", {}, dirs(folder("a", std::move(files)))));
  // Two levels: a (the only child) passes through, its ten files are 480 each.
  auto tiles = lay(t, {0, 0, 80, 60});
  // Folder a and its ten files: no share is small enough to fold, so there is no others tile.
  ASSERT_EQ(tiles.size(), 11u);

  std::vector<FileRec> tiny;
  for (int i = 0; i < 4; ++i) tiny.push_back(file("t" + std::to_string(i), 1));
  // The last two arguments are the folder's small-files bucket, 3 bytes in 2 items. With the four
  // files that makes 7 bytes and 6 items, and the others tile must count the bucket's items, not
  // the bucket as one.
  ScanTree u = build(folder("/scan", std::move(tiny), {}, 3, 2));
  PlaceRules rules(place_rules(std::nullopt));
  TreemapBuilder b(u, rules);
  b.layout(0, {0, 0, 2, 2}, 0, MapPlace::other, "/scan", std::nullopt);  // 4 px for 7 bytes
  ASSERT_EQ(b.tiles().size(), 1u);
  const auto& o = b.tiles()[0];
  EXPECT_EQ(o.kind, NodeKind::others);
  // The tile stands for several nodes, so it has no id to open and no name.
  EXPECT_FALSE(o.id);
  EXPECT_EQ(o.name, "");
  EXPECT_EQ(o.size, 7u);
  EXPECT_EQ(o.items, 6u);
  expect_tile(o, 0, 0, 2, 2);
}

TEST(Treemap, RemainderStartsAtTheFirstSmallChild) {
  // Areas at scale 1: 50, 5 (below 6: starts the remainder), then 40 joins it.
  ScanTree t = build(folder("/scan", {file("a", 50), file("c", 40), file("b", 5)}));
  PlaceRules rules(place_rules(std::nullopt));
  TreemapBuilder b(t, rules);
  // The limit has to be set before layout. At one pixel per byte, a has 50 and stays, while c with
  // 40 and b with 5 both fall below 45 and merge into 45 bytes.
  b.min_area = 45;
  b.layout(0, {0, 0, 95, 1}, 0, MapPlace::other, "/scan", std::nullopt);
  ASSERT_EQ(b.tiles().size(), 2u);
  EXPECT_EQ(b.tiles()[0].name, "a");
  EXPECT_EQ(b.tiles()[1].kind, NodeKind::others);
  EXPECT_EQ(b.tiles()[1].size, 45u);
  EXPECT_EQ(b.tiles()[1].items, 2u);
}

// A folder "a" with two files fills the area; its tile nests by its size.
TEST(Treemap, NestingDependsOnTheTileSize) {
  struct Case {
    double w, h;
    bool nested, header;
    TreemapRect inner;
  };
  // Each limit is tried on both sides separately. Nesting needs 12 in width and height, a header
  // needs 56 x 44. The border takes 2 on each side and a header moves the top to 16, so 56 x 44
  // leaves 52 wide and 44 - 16 - 2 = 26 high.
  const Case cases[] = {
      {11.9, 100, false, false, {}},
      {100, 11.9, false, false, {}},
      {56, 44, true, true, {2, 16, 52, 26}},
      {55.9, 44, true, false, {2, 2, 51.9, 40}},
      {56, 43.9, true, false, {2, 2, 52, 39.9}},
      {12, 12, true, false, {2, 2, 8, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    // Two files keep a from being a folder with a single subfolder, which would pass through at
    // any size.
    ScanTree t = build(folder("/scan", {}, dirs(folder("a", {file("x", 600), file("y", 400)}))));
    auto tiles = lay(t, {0, 0, c.w, c.h});
    ASSERT_GE(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].nested, c.nested);
    EXPECT_EQ(tiles[0].header, c.header);
    EXPECT_FALSE(tiles[0].pass_through);
    if (!c.nested) {
      EXPECT_EQ(tiles.size(), 1u);
      continue;
    }
    ASSERT_EQ(tiles.size(), 3u);
    // The two files share the inner rectangle.
    float left = std::min(tiles[1].x, tiles[2].x), top = std::min(tiles[1].y, tiles[2].y);
    EXPECT_FLOAT_EQ(left, c.inner.x);
    EXPECT_FLOAT_EQ(top, c.inner.y);
    // Comparing the summed area avoids depending on how the files are split; the tolerance covers
    // single-precision sides.
    EXPECT_NEAR(tiles[1].w * tiles[1].h + tiles[2].w * tiles[2].h, c.inner.w * c.inner.h, 1e-3);
    EXPECT_EQ(tiles[1].parent, std::optional<uint32_t>(0));
    EXPECT_EQ(tiles[1].depth, 1);
  }
}

TEST(Treemap, ExactTilesOfATwoLevelFolder) {
  // 80 x 44 at one square pixel per byte: a (2464) becomes a 56-wide column,
  // b (1056) the rest; a nests below a header.
  ScanTree t = build(folder("/scan", {file("b", 1056)}, dirs(folder("a", {file("x", 1248), file("y", 1216)}))));
  // The area is 3520 pixels for 2464 + 1056 bytes. Along the side of 44, a needs 2464 / 44 = 56
  // and b 1056 / 44 = 24.
  auto tiles = lay(t, {0, 0, 80, 44});
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_EQ(tiles[0].name, "a");
  expect_tile(tiles[0], 0, 0, 56, 44);
  EXPECT_TRUE(tiles[0].nested);
  EXPECT_TRUE(tiles[0].header);
  // Inside (2, 16, 52, 26), 1352 px for 2464 bytes: x (684.8 px) and
  // y (667.2 px) each take a full-height column, x first.
  EXPECT_EQ(tiles[1].name, "x");
  EXPECT_EQ(tiles[2].name, "y");
  EXPECT_FLOAT_EQ(tiles[1].y, 16);
  EXPECT_FLOAT_EQ(tiles[1].x, 2);
  EXPECT_FLOAT_EQ(tiles[1].h, 26);
  EXPECT_FLOAT_EQ(tiles[1].w, static_cast<float>(1248.0 * (52.0 * 26.0 / 2464.0) / 26.0));
  EXPECT_FLOAT_EQ(tiles[2].x, 2 + tiles[1].w);
  // b is a's sibling but comes after x and y, because a folder's contents are added before the
  // next sibling.
  EXPECT_EQ(tiles[3].name, "b");
  expect_tile(tiles[3], 56, 0, 24, 44);
  EXPECT_FALSE(tiles[3].parent);
}

TEST(Treemap, ChainsOfSingleFoldersPassThroughWhateverTheSize) {
  ScanTree t = build(folder("/scan", {}, dirs(folder("a", {}, dirs(folder("b", {}, dirs(folder("c", {file("x", 7), file("y", 3)}))))))));
  auto tiles = lay(t, {0, 0, 5, 5});
  // a, b and c share the rectangle; c's two files are too small to nest (5 < 12).
  ASSERT_EQ(tiles.size(), 3u);
  // Passing through adds no border or header, so the rectangle stays the same while the depth
  // still grows by one per folder.
  for (uint16_t i = 0; i < 3; ++i) {
    expect_tile(tiles[i], 0, 0, 5, 5);
    EXPECT_EQ(tiles[i].depth, i);
  }
  EXPECT_TRUE(tiles[0].pass_through && tiles[0].nested);
  EXPECT_TRUE(tiles[1].pass_through);
  EXPECT_FALSE(tiles[2].nested);
  EXPECT_EQ(tiles[1].parent, std::optional<uint32_t>(0));
  EXPECT_EQ(tiles[2].parent, std::optional<uint32_t>(1));
}

TEST(Treemap, AVeryDeepChainDoesNotExhaustTheStack) {
  DirNode leaf = folder("leaf", {file("x", 10), file("y", 10)});
  // Wraps the chain from the inside out by moves, so no step copies the levels below it.
  for (int i = 0; i < 100000; ++i) {
    DirNode up = folder("n");
    up.children.push_back(std::move(leaf));
    leaf = std::move(up);
  }
  ScanTree t = build(folder("/scan", {}, dirs(std::move(leaf))));
  PlaceRules rules(place_rules(std::nullopt));
  TreemapBuilder b(t, rules);
  // Lifts the cap so that the layout really goes down all the levels; one call per level could
  // overflow the stack.
  b.max_tiles = SIZE_MAX;
  b.layout(0, {0, 0, 100, 100}, 0, MapPlace::other, "/scan", std::nullopt);
  // 100,001 folders passing through, then leaf's two files.
  ASSERT_EQ(b.tiles().size(), 100003u);
  // The files lie at depth 100,001, stored as 100,001 - 65,536 = 34,465. Depth is therefore not
  // reliable for such chains, while parent indexes are.
  EXPECT_EQ(b.tiles().back().depth, static_cast<uint16_t>(100001));  // 16 bits wrap

  // With the real cap, the chain stops nesting at the 30,000th tile.
  EXPECT_EQ(lay(t, {0, 0, 100, 100}).size(), MAX_TILES);
}

TEST(Treemap, NestingStopsAtTheTileCap) {
  // Root with three folders, each with two files; cap at 2 tiles.
  std::vector<DirNode> subs;
  for (const char* n : {"a", "b", "c"}) subs.push_back(folder(n, {file("x", 50), file("y", 50)}));
  DirNode root = folder("/scan");
  root.children = std::move(subs);
  ScanTree t = build(std::move(root));
  PlaceRules rules(place_rules(std::nullopt));
  TreemapBuilder b(t, rules);
  // The cap decides whether a folder may still nest, not how many tiles there are, so the list can
  // grow past it.
  b.max_tiles = 2;
  b.layout(0, {0, 0, 300, 300}, 0, MapPlace::other, "/scan", std::nullopt);
  // a (1 tile, below the cap) nests: a, x, y; b and c still get tiles of
  // their own, but the count is past the cap, so nothing more nests.
  ASSERT_EQ(b.tiles().size(), 5u);
  EXPECT_TRUE(b.tiles()[0].nested);
  EXPECT_FALSE(b.tiles()[3].nested);
  EXPECT_FALSE(b.tiles()[4].nested);
}

TEST(Treemap, OthersTileFollowsEverythingNestedInItsSiblings) {
  // a (folder, 2 files) nests; the tiny z folds into the root's others tile.
  ScanTree t = build(folder("/scan", {file("z", 1)}, dirs(folder("a", {file("x", 5000), file("y", 5000)}))));
  auto tiles = lay(t, {0, 0, 100, 100});
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_EQ(tiles[0].name, "a");
  EXPECT_EQ(tiles[1].parent, std::optional<uint32_t>(0));
  EXPECT_EQ(tiles[2].parent, std::optional<uint32_t>(0));
  // One folded child is enough for an others tile. z gets about 1 of the 10,000 pixels, and its
  // tile belongs to the root, so it has no parent although it follows a's files.
  EXPECT_EQ(tiles[3].kind, NodeKind::others);
  EXPECT_FALSE(tiles[3].parent);
  EXPECT_EQ(tiles[3].size, 1u);
}

// The scan of "/" with a home folder "/home/u".
ScanTree system_tree() {
  // Equal sizes let a place's total be read as a file count: 8,000,000 is two files.
  auto big = [](std::string n) { return file(std::move(n), 4000000); };
  std::vector<DirNode> top;
  top.push_back(folder("opt", {big("o.bin")}, dirs(folder("homebrew", {big("brew.bin")}))));
  top.push_back(folder("Applications", {}, dirs(folder("node_modules", {big("m.js")}))));
  DirNode home = folder("home", {}, dirs(folder("u", {big("dot.bin")},
                                      dirs(folder("Downloads", {big("dl.iso")}, dirs(folder("node_modules", {big("n.js")}))),
                                           folder("Library", {big("lib.db")}, {}, 100, 3)))));
  top.push_back(std::move(home));
  top.push_back(folder("var", {}, dirs(folder("log", {big("syslog")}))));
  DirNode root = folder("/");
  root.children = std::move(top);
  return build(std::move(root), "/");
}

// Others tiles have no id and are skipped. A missing path fails the test by itself, since the
// returned value could equal the expected one.
MapPlace place_of(const std::vector<TreemapTile>& tiles, const ScanTree& t, std::string_view path) {
  for (const auto& tile : tiles) {
    if (tile.id && t.path_of(*tile.id) == path) return tile.place;
  }
  ADD_FAILURE() << "no tile for " << path;
  return MapPlace::other;
}

TEST(TreemapPlaces, RulesMatchWholePathsAndDevFoldersByName) {
  ScanTree t = system_tree();
  // Large enough that nothing folds, so each path asked for below has a tile.
  auto tiles = lay(t, {0, 0, 4000, 4000}, "/home/u");
  EXPECT_EQ(place_of(tiles, t, "/opt"), MapPlace::system);
  EXPECT_EQ(place_of(tiles, t, "/opt/o.bin"), MapPlace::system);
  // The deeper rule wins over the one for /opt, and the files below inherit it.
  EXPECT_EQ(place_of(tiles, t, "/opt/homebrew"), MapPlace::dev);
  EXPECT_EQ(place_of(tiles, t, "/opt/homebrew/brew.bin"), MapPlace::dev);
  EXPECT_EQ(place_of(tiles, t, "/home/u/Downloads"), MapPlace::downloads);
  EXPECT_EQ(place_of(tiles, t, "/home/u/Downloads/node_modules"), MapPlace::dev);
  // The folder name alone does not decide: under Applications, node_modules keeps the place of the
  // apps.
  EXPECT_EQ(place_of(tiles, t, "/Applications/node_modules"), MapPlace::apps);
  EXPECT_EQ(place_of(tiles, t, "/home/u/Library"), MapPlace::app_data);
  EXPECT_EQ(place_of(tiles, t, "/home/u/dot.bin"), MapPlace::other);
  EXPECT_EQ(place_of(tiles, t, "/home"), MapPlace::other);
  EXPECT_EQ(place_of(tiles, t, "/var/log"), MapPlace::caches);
  EXPECT_EQ(place_of(tiles, t, "/var"), MapPlace::system);

  // Without a home folder only the absolute rules apply.
  auto bare = lay(t, {0, 0, 4000, 4000});
  EXPECT_EQ(place_of(bare, t, "/home/u/Library"), MapPlace::other);
  // The rule by folder name needs no home path.
  EXPECT_EQ(place_of(bare, t, "/home/u/Downloads/node_modules"), MapPlace::dev);
}

TEST(TreemapPlaces, StartPlaceFollowsTheNodesAncestors) {
  ScanTree t = system_tree();
  // The trailing slash must give the same rules as "/home/u".
  PlaceRules rules(place_rules(std::string("/home/u/")));
  // find_path takes a path relative to the root, and the result is dereferenced unchecked, so the
  // path must exist in system_tree.
  auto find = [&](std::string rel) { return *t.find_path(rel); };
  EXPECT_EQ(start_place(t, 0, rules), MapPlace::other);
  EXPECT_EQ(start_place(t, find("opt/homebrew"), rules), MapPlace::dev);
  EXPECT_EQ(start_place(t, find("home/u/Downloads/node_modules"), rules), MapPlace::dev);
  EXPECT_EQ(start_place(t, find("home/u/Library"), rules), MapPlace::app_data);
  EXPECT_EQ(start_place(t, find("Applications/node_modules"), rules), MapPlace::apps);
}

TEST(TreemapPlaces, TotalsAgreeWithTheTiles) {
  ScanTree t = system_tree();
  PlaceRules rules(place_rules(std::string("/home/u")));
  auto totals = place_totals(t, 0, MapPlace::other, "/", rules);
  // dev is brew.bin plus n.js, and app_data is lib.db plus Library's 100-byte bucket. Places
  // without bytes must be absent, as the maps are compared whole.
  std::map<MapPlace, uint64_t> want{{MapPlace::apps, 4000000},      {MapPlace::system, 4000000},
                                    {MapPlace::app_data, 4000100}, {MapPlace::caches, 4000000},
                                    {MapPlace::dev, 8000000},      {MapPlace::downloads, 4000000},
                                    {MapPlace::other, 4000000}};
  EXPECT_EQ(totals, want);

  // Every leaf tile (nothing is folded at this size) by place gives the same.
  auto tiles = lay(t, {0, 0, 4000, 4000}, "/home/u");
  std::map<MapPlace, uint64_t> from_tiles;
  for (const auto& tile : tiles) {
    // Folders are left out because their bytes are counted again in the tiles inside them.
    if (!tile.nested && tile.kind != NodeKind::dir) from_tiles[tile.place] += tile.size;
  }
  EXPECT_EQ(from_tiles, totals);

  // Below a folder that no rule lies under, entries inherit without paths.
  EXPECT_EQ(place_totals(t, *t.find_path("home/u/Downloads"), MapPlace::downloads, "/home/u/Downloads", rules),
            (std::map<MapPlace, uint64_t>{{MapPlace::downloads, 4000000}, {MapPlace::dev, 4000000}}));
}

TEST(TreemapPlaces, RulesBelowKnowsEveryFolderAboveARule) {
  PlaceRules rules(place_rules(std::string("/home/u")));
  EXPECT_TRUE(rules.rules_below("/"));
  EXPECT_TRUE(rules.rules_below("/home"));
  EXPECT_TRUE(rules.rules_below("/home/u/"));
  EXPECT_TRUE(rules.rules_below("/home/u/Library"));
  EXPECT_TRUE(rules.rules_below("/usr"));
  // False only means that no path rule lies deeper. Downloads has a rule of its own, and
  // node_modules inside it is still found by name.
  EXPECT_FALSE(rules.rules_below("/home/u/Downloads"));
  EXPECT_FALSE(rules.rules_below("/opt/homebrew"));
  // A rule that says other differs from no rule at all, which is nullopt. Unlike rules_below,
  // match does not accept a trailing slash.
  EXPECT_EQ(rules.match("/home/u"), MapPlace::other);
  EXPECT_EQ(rules.match("/home/u/"), std::nullopt);
}

}  // namespace
}  // namespace tw
