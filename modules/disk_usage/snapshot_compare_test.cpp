/*
 * Checks how two snapshots are compared, how the results and the snapshot list become JSON, and
 * how saved files are cleared. The comparison tests build both snapshots in memory and read back
 * the rows in order, so they pin the threshold, the nested-folder rule, the ranking and the row
 * limit. The clearing test works on real files in a temporary folder.
 */
#include "modules/disk_usage/snapshot_compare.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "modules/disk_usage/tree/testing/tree_fixture.h"
#include "platform/disk/testing/temp_tree.h"

namespace tw {
namespace {

using namespace testing_tree;

Snapshot snap(std::map<std::string, uint64_t> dirs, int64_t at = 100, uint64_t total = 1) {
  Snapshot s;
  s.target = "home";
  s.taken_at = at;
  s.total_size = total;
  s.dirs = std::move(dirs);
  return s;
}

std::vector<std::string> paths(const std::vector<ChangeRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.path);
  return out;
}

// Built on the first call and shared by reference; it holds no subfolders, so a folder looked up
// in it would count as 0 bytes.
const ScanTree& empty_tree() {
  static const ScanTree t = tree_of(dir("/r"), "/r");
  return t;
}

TEST(SnapshotCompare, GrowthCountsFromOneHundredMillionBytes) {
  // a grows by 99,999,999 bytes, one short of the minimum; b by exactly 100,000,000; c is new, so
  // its whole size counts as growth from 0.
  auto old = snap({{"a", 50000000}, {"b", 50000000}}, 7, 100);
  auto now = snap({{"a", 149999999}, {"b", 150000000}, {"c", 100000000}}, 9, 500);
  auto r = compare_with_snapshot(now, old, empty_tree());
  EXPECT_EQ(paths(r.grew), (std::vector<std::string>{"b", "c"}));  // equal changes keep path order
  EXPECT_EQ(r.grew[0].before, 50000000u);
  EXPECT_EQ(r.taken_at, 7);
  EXPECT_EQ(r.total_before, 100u);
  EXPECT_EQ(r.total_after, 500u);
  EXPECT_TRUE(r.shrank.empty());
}

TEST(SnapshotCompare, AFolderMostlyExplainedByASubfolderIsLeftOut) {
  auto old = snap({{"A", 0}, {"A/B", 0}});
  // 800,000,000 of A's 1,000,000,000 is a share of 0.8, over 0.7, so A is dropped; the next case
  // has 0.6 and keeps both.
  auto r = compare_with_snapshot(snap({{"A", 1000000000}, {"A/B", 800000000}}), old, empty_tree());
  EXPECT_EQ(paths(r.grew), (std::vector<std::string>{"A/B"}));
  r = compare_with_snapshot(snap({{"A", 1000000000}, {"A/B", 600000000}}), old, empty_tree());
  EXPECT_EQ(paths(r.grew), (std::vector<std::string>{"A", "A/B"}));
  // "A-x" sorts between "A" and "A/B" and is not inside A.
  r = compare_with_snapshot(snap({{"A", 1000000000}, {"A-x", 900000000}, {"A/B", 600000000}}),
                            snap({{"A", 0}, {"A-x", 0}, {"A/B", 0}}), empty_tree());
  // Taken as a subfolder, A-x with 0.9 of A's change would drop A, so a bare name-prefix test
  // fails here.
  EXPECT_EQ(paths(r.grew), (std::vector<std::string>{"A", "A-x", "A/B"}));
}

TEST(SnapshotCompare, KeepsTheTwentyLargestChanges) {
  std::map<std::string, uint64_t> now;
  // Each of the 25 folders passes the minimum, with a change one byte larger than the one before,
  // so the five smallest, d100 to d104, fall off.
  for (int i = 0; i < 25; ++i) now["d" + std::to_string(100 + i)] = 100000000 + static_cast<uint64_t>(i);
  auto r = compare_with_snapshot(snap(now), snap({}), empty_tree());
  ASSERT_EQ(r.grew.size(), 20u);
  EXPECT_EQ(r.grew.front().path, "d124");
  EXPECT_EQ(r.grew.back().path, "d105");
}

TEST(SnapshotCompare, ShrunkFoldersTakeTheirSizeFromTheTree) {
  // "small" is still there, below the snapshot limit; "gone" is not.
  ScanTree t = tree_of(dir("/r", {}, dir("small", {file("f", 5000000)})), "/r");
  auto r = compare_with_snapshot(snap({}), snap({{"gone", 300000000}, {"small", 200000000}}), t);
  ASSERT_EQ(r.shrank.size(), 2u);
  EXPECT_EQ(r.shrank[0].path, "gone");
  EXPECT_EQ(r.shrank[0].after, 0u);
  EXPECT_EQ(r.shrank[1].path, "small");
  EXPECT_EQ(r.shrank[1].after, 5000000u);
  EXPECT_EQ(compare_payload(r)["shrank"][1].dump(), R"({"after":5000000,"before":200000000,"path":"small"})");
}

TEST(SnapshotCompare, PayloadsKeepKeysInByteOrder) {
  EXPECT_EQ(snapshots_payload({{"home-5", 5, 10}}).dump(), R"([{"id":"home-5","taken_at":5,"total_size":10}])");
  EXPECT_EQ(compare_payload(CompareResult{{}, {}, 3, 1, 2}).dump(),
            R"({"grew":[],"shrank":[],"taken_at":3,"total_after":2,"total_before":1})");
}

TEST(SnapshotCompare, ClearingDeletesEveryJsonFileOnly) {
  testing::TempTree dir;
  for (const char* name : {"home-1.json", "home-abc.json", "home.json", "other-2.json", "home-3.json.tmp", "notes.txt"}) {
    std::ofstream(dir.path(name)) << "{}";
  }
  ::mkdir(dir.path("folder.json").c_str(), 0700);
  // home-1, home-abc, home and other-2: the naming rule of the listing does not matter here, the
  // ending does.
  EXPECT_EQ(clear_snapshot_files(dir.root()), 4u);
  EXPECT_TRUE(std::filesystem::exists(dir.path("home-3.json.tmp")));
  EXPECT_TRUE(std::filesystem::exists(dir.path("notes.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path("folder.json")));
  EXPECT_EQ(clear_snapshot_files(dir.path("missing")), 0u);
}

}  // namespace
}  // namespace tw
