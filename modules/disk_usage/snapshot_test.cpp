/*
 * Exercises a snapshot from its making out of a scan tree, through its text form and strict
 * reader, to the files that are saved, listed and pruned. The file tests use temporary folders,
 * where a save writes one file named after target and time and then prunes that target's older
 * ones down to the given count.
 */
#include "modules/disk_usage/snapshot.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "platform/disk/testing/temp_tree.h"

namespace tw {
namespace {

using testing::TempTree;

// Gives folder number i one file of base + i bytes, so the sizes are distinct and it is known
// which folders a size cut removes.
ScanTree tree_with_dirs(int count, uint64_t base) {
  DirNode root;
  root.name = "/r";
  for (int i = 0; i < count; ++i) {
    DirNode d;
    d.name = "d" + std::to_string(i);
    d.files.push_back(FileRec{"f", base + static_cast<uint64_t>(i), 0});
    root.children.push_back(std::move(d));
  }
  ScanTree t("/r");
  t.roll_up(std::move(root));
  return t;
}

Snapshot snap(std::string target, int64_t at, uint64_t total = 1) {
  Snapshot s;
  s.target = std::move(target);
  s.taken_at = at;
  s.total_size = total;
  return s;
}

TEST(Snapshot, OfScanKeepsTheLargestFolders) {
  // 1000 + 1001 + 1002 = 3003: folders under LARGE_DIR_MIN are not listed but still count in the
  // total.
  ScanTree small = tree_with_dirs(3, 1000);
  Snapshot s = Snapshot::of_scan(small, "home", 5);
  EXPECT_TRUE(s.dirs.empty());
  EXPECT_EQ(s.total_size, 3003u);

  // d0 has exactly LARGE_DIR_MIN bytes, so all 6000 folders qualify and the limit of 5000 alone
  // decides; d999 is the largest one cut.
  ScanTree big = tree_with_dirs(6000, LARGE_DIR_MIN);
  Snapshot b = Snapshot::of_scan(big, "home", 5);
  ASSERT_EQ(b.dirs.size(), 5000u);
  EXPECT_EQ(b.dirs.count("d5999"), 1u);
  EXPECT_EQ(b.dirs.count("d999"), 0u) << "the 1000 smallest are cut";
}

TEST(Snapshot, TextIsCompactInFieldOrder) {
  Snapshot s = snap("home", 1718000000, 9);
  s.dirs = {{"b", 2}, {"a/x", 1}};
  EXPECT_EQ(snapshot_text(s),
            R"({"version":1,"target":"home","taken_at":1718000000,"total_size":9,"dirs":{"a/x":1,"b":2}})");
  EXPECT_EQ(parse_snapshot(snapshot_text(s)), s);
}

TEST(Snapshot, ReaderIsStrict) {
  // Each text breaks one rule: missing dirs, another version, a repeated key, trailing text, a
  // negative total, a fractional time, a folder size that is a string.
  const char* refused[] = {
      R"({"version":1,"target":"h","taken_at":1,"total_size":2})",
      R"({"version":2,"target":"h","taken_at":1,"total_size":2,"dirs":{}})",
      R"({"version":1,"version":1,"target":"h","taken_at":1,"total_size":2,"dirs":{}})",
      R"({"version":1,"target":"h","taken_at":1,"total_size":2,"dirs":{}} x)",
      R"({"version":1,"target":"h","taken_at":1,"total_size":-2,"dirs":{}})",
      R"({"version":1,"target":"h","taken_at":1.5,"total_size":2,"dirs":{}})",
      R"({"version":1,"target":"h","taken_at":1,"total_size":2,"dirs":{"a":"x"}})",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_snapshot(text)) << text;
  // Key order, an unknown key, outer spaces and a negative time are accepted.
  EXPECT_TRUE(parse_snapshot(R"( {"dirs":{},"extra":[1],"total_size":2,"taken_at":-1,"target":"h","version":1} )"));
}

TEST(Snapshot, FilePathsAcceptOnlySafeIds) {
  EXPECT_EQ(snapshot_file_path("/s", "home-5"), std::filesystem::path("/s/home-5.json"));
  for (const char* id : {"", "../x", "a/b", "a.b", "a b"}) EXPECT_FALSE(snapshot_file_path("/s", id)) << id;
  EXPECT_FALSE(load_snapshot("/s", "../etc"));
}

TEST(Snapshot, SaveListAndPrune) {
  TempTree t;
  std::filesystem::path folder = t.path("data/snapshots");
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(save_snapshot(folder, snap("home", 100 + i), 20));
  ASSERT_TRUE(save_snapshot(folder, snap("volume_x", 50), 20));
  // Files that do not follow the naming rule: never listed, never pruned.
  std::string valid = snapshot_text(snap("home", 1));
  std::string v2 = R"({"version":2,"target":"home","taken_at":1,"total_size":2,"dirs":{}})";
  // home-9.json fits the naming rule but holds version 2, so listing depends on the content too.
  for (auto [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"home-abc.json", valid}, {"home.json", valid}, {"home-+5.json", valid},
           {"home--5.json", valid}, {"home-9.json", v2}}) {
    ASSERT_TRUE(write_file_atomic(folder / name, text).ok());
  }

  auto listed = list_snapshots(folder, "home");
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[0].id, "home-107");
  EXPECT_EQ(listed[0].taken_at, 107);

  // Now 200, 107, 106, 105 and 104 stay and 101 to 103 go; the volume_x snapshot is older still
  // but belongs to another target.
  auto id = save_snapshot(folder, snap("home", 200, 77), 5);
  EXPECT_EQ(id, "home-200");
  listed = list_snapshots(folder, "home");
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0].id, "home-200");
  EXPECT_EQ(listed[0].total_size, 77u);
  EXPECT_EQ(listed[4].id, "home-104");
  EXPECT_EQ(list_snapshots(folder, "volume_x").size(), 1u);
  for (const char* name : {"home-abc.json", "home.json", "home-+5.json", "home--5.json", "home-9.json"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  }
  EXPECT_TRUE(load_snapshot(folder, "home-abc")) << "a valid file still loads by its id";

  // Same second: the second save replaces the first. Keep 0 still keeps one.
  ASSERT_TRUE(save_snapshot(folder, snap("home", 300, 1), 0));
  ASSERT_TRUE(save_snapshot(folder, snap("home", 300, 2), 0));
  listed = list_snapshots(folder, "home");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].total_size, 2u);
}

TEST(Snapshot, SaveFailsQuietly) {
  TempTree t;
  t.file("blocker", 1);
  // A file stands where a parent folder is needed, so the folder cannot be made; in the next case
  // the target's slash would make an id that snapshot_file_path refuses.
  EXPECT_FALSE(save_snapshot(t.path("blocker/snapshots"), snap("home", 1), 5));
  EXPECT_FALSE(save_snapshot(t.path("s"), snap("bad/target", 1), 5));
  EXPECT_TRUE(list_snapshots(t.path("nowhere"), "home").empty());
}

}  // namespace
}  // namespace tw
