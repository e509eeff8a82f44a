/*
 * Checks places from the text helpers up to the whole list. The helpers get literal names and a
 * made-up mount table; the list runs against a temporary home folder, so its result does not
 * depend on the user's own cloud folders. Only the startup disk and the capacity checks touch the
 * real "/".
 */
#include "platform/disk/places.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/disk/testing/temp_tree.h"

namespace tw {
namespace {

using testing::TempTree;

TEST(Places, Slugs) {
  EXPECT_EQ(place_slug("Backup Disk"), "backup_disk");
  EXPECT_EQ(place_slug("My Passport"), "my_passport");
  EXPECT_EQ(place_slug("???"), "disk");
  EXPECT_EQ(place_slug(""), "disk");
  EXPECT_EQ(place_slug("Data-2"), "data-2");
  // The space and the first "é" give two "_" in a row, and the last "é" gives one, though each "é"
  // is two bytes.
  EXPECT_EQ(place_slug("Fotos \xc3\xa9t\xc3\xa9"), "fotos__t_");
  EXPECT_EQ(place_slug("Google Drive (Team)"), "google_drive__team_");
}

TEST(Places, CloudStorageEntries) {
  struct Case {
    const char* name;
    const char* label;
  } cases[] = {
      {"OneDrive-Personal", "OneDrive"},
      {"GoogleDrive-Team", "Google Drive (Team)"},
      {"Box-Box", "Box"},
      {"Dropbox", "Dropbox"},
      {"GoogleDrive-GoogleDrive", "Google Drive (GoogleDrive)"},
      {"Foo-a-b", "Foo (a-b)"},
  };
  for (const auto& c : cases) {
    auto e = cloud_storage_entry(c.name, "/h/Library/CloudStorage");
    // Stops the test on an empty result, before the lines below dereference it.
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->label, c.label);
    EXPECT_EQ(e->path, std::string("/h/Library/CloudStorage/") + c.name);
  }
  EXPECT_FALSE(cloud_storage_entry(".hidden", "/x"));
}

// The mount on "/mnt" itself is left out, "/mediax/not" only looks like "/media", and "/mnt/data"
// is listed twice but returned once. The "\040" must come back as a space.
TEST(Places, MountPointsUnderMediaAndMnt) {
  const char* info =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 8:17 / /media/ann/My\\040Passport rw - exfat /dev/sdb1 rw\n"
      "31 22 8:18 / /run/media/ann/USB rw - vfat /dev/sdc1 rw\n"
      "32 22 8:19 / /mnt rw - ext4 /dev/sdd1 rw\n"
      "33 22 8:20 / /mnt/data rw - ext4 /dev/sde1 rw\n"
      "34 22 8:20 / /mnt/data rw - ext4 /dev/sde1 rw\n"
      "35 22 0:5 / /mediax/not rw - tmpfs tmpfs rw\n"
      "36 22 0:6 / /home rw - ext4 /dev/sda2 rw\n";
  EXPECT_EQ(removable_mount_points(info),
            (std::vector<std::string>{"/media/ann/My Passport", "/run/media/ann/USB", "/mnt/data"}));
}

// Reduces a list to its ids, so one comparison checks which places are present and their order.
std::vector<std::string> ids(const std::vector<Place>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

TEST(Places, ListWithHomeAndCloudFolders) {
  TempTree t;
  PlacesSource src;
  // This file is never made, so reading it fails and no volume of the machine running the test can
  // enter the list.
  src.mountinfo = t.path("no-mountinfo");
  src.home = t.root();
  auto bare = places_list(src);
  EXPECT_EQ(ids(bare), (std::vector<std::string>{"startup_disk", "home"}));
  EXPECT_EQ(bare[0].root, "/");
  ASSERT_TRUE(bare[0].devices.has_value());
  EXPECT_EQ(bare[0].devices->size(), 1u);
  EXPECT_EQ(bare[1].root, t.root());
  EXPECT_FALSE(bare[1].label.has_value());

  t.dir("Library/CloudStorage/OneDrive-Personal");
  t.dir("Library/CloudStorage/GoogleDrive-Team");
  t.dir("Library/CloudStorage/Box-Box");
  t.dir("Library/CloudStorage/.hidden");
  t.dir("Box");
  // The link resolves to the OneDrive folder, which was taken earlier from CloudStorage, so
  // "Dropbox" adds no place. "Box" and "Box-Box" are two real folders and both stay.
  t.symlink(t.path("Library/CloudStorage/OneDrive-Personal"), "Dropbox");
  auto all = places_list(src);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"startup_disk", "home", "cloud_box", "cloud_google_drive__team_",
                                                "cloud_onedrive", "cloud_box_"}))
      << "Dropbox leads to the OneDrive folder and shows once";
  // Index 2 is the "Box-Box" folder of CloudStorage, first by label; the "Box" of the home folder
  // comes last, at index 5, with the longer id.
  const Place& box = all[2];
  EXPECT_TRUE(box.cloud);
  EXPECT_TRUE(box.logical_sizes);
  EXPECT_EQ(box.label, "Box");
  EXPECT_EQ(all[5].root, t.path("Box"));

  // Without a home the cloud folders go as well, although they still exist on disk.
  src.home.reset();
  EXPECT_EQ(ids(places_list(src)), (std::vector<std::string>{"startup_disk"}));
}

TEST(Places, VolumeSpace) {
  EXPECT_FALSE(volume_space("/no/such/path/anywhere"));
  auto s = volume_space("/");
  ASSERT_TRUE(s);
  EXPECT_GT(s->total, 0u);
  EXPECT_GE(s->available_for_user, s->available);
  // Comparing the dumped text pins the key names, their order and the plain number format all at
  // once.
  EXPECT_EQ(volume_payload(*s).dump(), "{\"available\":" + std::to_string(s->available) +
                                           ",\"available_for_user\":" + std::to_string(s->available_for_user) +
                                           ",\"total\":" + std::to_string(s->total) + "}");
}

}  // namespace
}  // namespace tw
