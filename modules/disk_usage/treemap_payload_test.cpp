/*
 * Pins the JSON that treemap_payload returns for small trees, along with its coordinate rounding.
 * Comparing dumped text also fixes the key order, the number format and which optional keys are
 * left out. Each tree is laid out from one node, and the same call sums the bytes under it into
 * the two legends.
 */
#include "modules/disk_usage/treemap_payload.h"

#include <gtest/gtest.h>

#include "modules/disk_usage/tree/testing/tree_fixture.h"

namespace tw {
namespace {

using namespace testing_tree;

// The payload calls these from several pool threads at once, so they keep no state. The label
// depends on the exact full path.
PathFacts swap_facts() {
  PathFacts f;
  f.is_protected = [](std::string_view) { return false; };
  f.vm_file_kind = [](std::string_view p) -> std::optional<std::string> {
    if (p == "/System/Volumes/VM/swapfile0") return "swap";
    return std::nullopt;
  };
  return f;
}

TEST(TreemapPayload, CoordinatesAreRoundedInSinglePrecision) {
  EXPECT_EQ(rounded_coordinate(12.345678f).dump(), "12.350000381469727");
  // 0.125 is exact in binary, so 12.5 is a true tie and becomes 13.
  EXPECT_EQ(rounded_coordinate(0.125f).get<double>(), static_cast<double>(0.13f));  // halves away from zero
  EXPECT_EQ(rounded_coordinate(-0.125f).get<double>(), static_cast<double>(-0.13f));
  EXPECT_EQ(rounded_coordinate(80.0f).dump(), "80.0");
  EXPECT_TRUE(rounded_coordinate(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_TRUE(rounded_coordinate(std::numeric_limits<float>::quiet_NaN()).is_null());
}

TEST(TreemapPayload, OneFileFillsTheAreaWithoutNesting) {
  // The upper-case extension must still be recognised as video.
  ScanTree t = tree_of(dir("/scan", {file("clip.MOV", 5000)}));
  Json p = treemap_payload(t, 0, 200, 100, std::nullopt, swap_facts());
  EXPECT_EQ(p.dump(),
            R"({"places":[{"key":"other","size":5000}],)"
            R"("tiles":[{"c":1,"d":0,"g":"other","h":100.0,"i":1,"k":"file","n":"clip.MOV","p":null,"s":5000,)"
            R"("t":"video","w":200.0,"x":0.0,"y":0.0}],)"
            R"("types":[{"key":"video","size":5000}]})");
}

TEST(TreemapPayload, OthersTileAndLegendsLargestFirst) {
  // 4 px for 7 bytes: everything folds into one others tile.
  ScanTree t = tree_of(with_small(dir("/scan", {file("a.zip", 3), file("b.txt", 1)}), 3, 2));
  Json p = treemap_payload(t, 0, 2, 2, std::nullopt, swap_facts());
  ASSERT_EQ(p["tiles"].size(), 1u);
  EXPECT_EQ(p["tiles"][0].dump(),
            R"({"c":4,"d":0,"g":"other","h":2.0,"i":null,"k":"others","n":"","p":null,"s":7,"w":2.0,"x":0.0,"y":0.0})");
  EXPECT_EQ(p["types"].size(), 3u);
  EXPECT_EQ(p["types"][2].dump(), R"({"key":"document","size":1})");
  // a.zip and the small-files bucket both hold 3 bytes, so only the third entry has a certain
  // position.
  std::set<std::string> first_two{p["types"][0]["key"], p["types"][1]["key"]};
  EXPECT_EQ(first_two, (std::set<std::string>{"archive", "small"}));  // equal totals in no fixed order
  EXPECT_EQ(p["places"].dump(), R"([{"key":"other","size":7}])");
}

TEST(TreemapPayload, NestingCodesAndSystemFiles) {
  // The swap label is found only if the full path is joined correctly through the folders that
  // pass through.
  ScanTree t = tree_of(dir("/", {}, dir("System", {}, dir("Volumes", {}, dir("VM", {file("swapfile0", 900), file("swapfile1", 100)})))), "/");
  Json p = treemap_payload(t, 0, 400, 300, std::nullopt, swap_facts());
  ASSERT_EQ(p["tiles"].size(), 5u);
  EXPECT_EQ(p["tiles"][0]["o"], 3);  // System passes through to Volumes, then to VM
  EXPECT_EQ(p["tiles"][1]["o"], 3);
  EXPECT_EQ(p["tiles"][2]["o"], 2);  // VM holds two files below a header
  EXPECT_EQ(p["tiles"][2]["g"], "system");
  EXPECT_EQ(p["tiles"][3]["sys"], "swap");
  // The header puts the contents at 16.
  EXPECT_EQ(p["tiles"][3]["y"], 16.0);
  EXPECT_FALSE(p["tiles"][4].contains("sys"));
  EXPECT_FALSE(p["tiles"][4].contains("o"));
  EXPECT_EQ(p["tiles"][4]["t"], "other");
  EXPECT_EQ(p["places"].dump(), R"([{"key":"system","size":1000}])");
}

TEST(TreemapPayload, FilesAndEmptyFoldersGiveEmptyLists) {
  ScanTree t = tree_of(dir("/scan", {file("a.bin", 10)}, dir("empty")));
  const char* empty = R"({"places":[],"tiles":[],"types":[]})";
  // Nodes 1 and 2 are the file and the empty folder. Neither has anything below it, and zero
  // totals are dropped from the legends, so the lists are empty rather than null.
  EXPECT_EQ(treemap_payload(t, 1, 80, 60, std::nullopt, swap_facts()).dump(), empty);
  EXPECT_EQ(treemap_payload(t, 2, 80, 60, std::nullopt, swap_facts()).dump(), empty);
}

}  // namespace
}  // namespace tw
