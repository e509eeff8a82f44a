// Disk usage's files in the data folder ("disk_folders.json",
// "scan-timings.json", the snapshots) with a FIFO, a link or a file larger
// than memory in their place or at their documented temporary names: no read
// blocks, follows a link or allocates for the size, and no write goes
// through one.
#include <gtest/gtest.h>

#include "core/state_file.h"
#include "core/testing/odd_files.h"
#include "modules/access/chosen_folders.h"
#include "modules/disk_usage/scan_job.h"
#include "modules/disk_usage/snapshot.h"
#include "platform/disk/testing/temp_tree.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using tw::testing::Odd;

// Both tests run once per kind in a fresh temporary tree, so nothing planted for one kind is left
// for the next.
const Odd kKinds[] = {Odd::fifo, Odd::link_to_file, Odd::dangling_link, Odd::huge};

TEST(DiskUsageStateFiles, FoldersAndTimingsNeverGoThroughWhatIsNotARegularFile) {
  for (Odd kind : kKinds) {
    SCOPED_TRACE(testing::odd_name(kind));
    tw::testing::TempTree t;
    fs::path folders = t.path("data/disk_folders.json");
    auto at_folders = testing::plant_odd(folders, kind, R"(["/through/a/link"])");
    auto at_folders_tmp = testing::plant_odd(t.path("data/disk_folders.tmp"), kind);
    save_json_pretty(folders, {"/a"});
    // The exact new text read back shows that the save put its own file in place of the planted
    // one, despite the odd file at the temporary name.
    EXPECT_EQ(*read_state_file(folders), "[\n  \"/a\"\n]");

    fs::path timings = t.path("data/scan-timings.json");
    // The planted text has the form of a timing record, so an append that read through the link
    // would end up with two records instead of one.
    auto at_timings = testing::plant_odd(timings, kind, R"([{"at":1,"version":"v","build":"b","os":"o","target":"x","dirs":1,"files":1,"total_ms":1,"steps":[]}])");
    auto at_timings_tmp = testing::plant_odd(t.path("data/scan-timings.tmp"), kind);
    TimingRecord record;
    record.target = "home";
    append_timing(timings, record);
    auto written = parse_timings(*read_state_file(timings));
    ASSERT_EQ(written.size(), 1u) << "nothing read through a link";
    EXPECT_EQ(written[0].target, "home");

    // Checked after both writes, for the final and the temporary names, since a write through a
    // link would show up in the file it points to.
    for (const auto* planted : {&at_folders, &at_folders_tmp, &at_timings, &at_timings_tmp}) {
      EXPECT_TRUE(testing::victim_untouched(*planted));
    }
  }
}

TEST(DiskUsageStateFiles, SnapshotsNeverGoThroughWhatIsNotARegularFile) {
  for (Odd kind : kKinds) {
    SCOPED_TRACE(testing::odd_name(kind));
    tw::testing::TempTree t;
    fs::path folder = t.path("data/snapshots");
    Snapshot old;
    old.target = "home";
    old.taken_at = 100;
    old.total_size = 5;
    // The text is a complete snapshot under a name that fits the listing rule, so with a link in
    // place the refusal comes from the kind of file, not from its content.
    auto planted_old = testing::plant_odd(folder / "home-100.json", kind, snapshot_text(old));
    EXPECT_FALSE(load_snapshot(folder, "home-100"));
    EXPECT_TRUE(list_snapshots(folder, "home").empty());

    Snapshot next = old;
    next.taken_at = 200;
    // This is the temporary name for the save below, which must still succeed and leave a loadable
    // file.
    auto planted_tmp = testing::plant_odd(folder / "home-200.json.tmp", kind, "temp victim");
    EXPECT_EQ(save_snapshot(folder, next, 10), "home-200");
    ASSERT_TRUE(load_snapshot(folder, "home-200"));
    EXPECT_TRUE(testing::victim_untouched(planted_old));
    EXPECT_TRUE(testing::victim_untouched(planted_tmp));
  }
}

}  // namespace
}  // namespace tw
