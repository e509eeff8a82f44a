/*
 * Runs plan_search on one fixed mount table, so the results do not depend on the machine's own
 * disks. The cases cover a search of everything, a folder with disks below it, a folder that is
 * itself a mount point, one reached through a link, and one on tmpfs. Roots are compared in order
 * and mount points as a set.
 */
#include "platform/search/tool/search_plan.h"

#include <gtest/gtest.h>

namespace tw::find {
namespace {

// Device 8:1 appears twice, the second time as a bind mount of /srv/data. The \040 is mountinfo's
// octal escape for a space, which the expected paths show decoded.
const char* kMountinfo =
    "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "23 22 0:5 / /proc rw - proc proc rw\n"
    "24 22 0:6 / /sys rw - sysfs sysfs rw\n"
    "25 22 0:7 / /dev rw - devtmpfs udev rw\n"
    "26 22 0:8 / /run rw - tmpfs tmpfs rw\n"
    "27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
    "28 22 8:17 / /media/ann/My\\040Passport rw - exfat /dev/sdb1 rw\n"
    "29 22 8:1 /srv/data /mnt/data rw - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "31 27 0:41 / /home/ann/net rw - nfs4 server:/x rw\n"
    "32 27 8:33 / /home/ann/disk rw - btrfs /dev/sdc1 rw\n";

using Set = std::unordered_set<std::string>;

TEST(SearchPlan, EverywhereMeansTheLocalDisks) {
  auto plan = plan_search(parse_mountinfo(kMountinfo), std::nullopt, std::nullopt);
  // /mnt/data is no root, because the mount of 8:1 at / already shows /srv/data; it stays among
  // the stops below.
  EXPECT_EQ(plan.roots, (std::vector<std::string>{"/", "/home", "/media/ann/My Passport", "/home/ann/disk"}));
  EXPECT_EQ(plan.mount_points,
            (Set{"/proc", "/sys", "/dev", "/run", "/home", "/media/ann/My Passport", "/mnt/data",
                 "/var/lib/docker/overlay2/x/merged", "/home/ann/net", "/home/ann/disk"}));
}

TEST(SearchPlan, AFolderAndTheDisksMountedInsideIt) {
  auto mounts = parse_mountinfo(kMountinfo);
  auto plan = plan_search(mounts, std::string("/home/ann/"), std::string("/home/ann"));
  EXPECT_EQ(plan.roots, (std::vector<std::string>{"/home/ann", "/home/ann/disk"}));
  EXPECT_EQ(plan.mount_points, (Set{"/home/ann/net", "/home/ann/disk"}));

  // A mount point is itself a folder to search.
  plan = plan_search(mounts, std::string("/home"), std::string("/home"));
  // /home is both the folder asked for and a mount point, yet must be listed once.
  EXPECT_EQ(plan.roots, (std::vector<std::string>{"/home", "/home/ann/disk"}));

  // A folder reached through a link: mount points are spelt from the folder as given.
  plan = plan_search(mounts, std::string("/data/ann"), std::string("/home/ann"));
  EXPECT_EQ(plan.roots, (std::vector<std::string>{"/data/ann", "/data/ann/disk"}));
  EXPECT_EQ(plan.mount_points, (Set{"/data/ann/net", "/data/ann/disk"}));

  // A folder on a file system that is not searched everywhere is still searched when asked for.
  plan = plan_search(mounts, std::string("/run/user"), std::string("/run/user"));
  // The tmpfs is mounted at /run, above the folder, so it gives neither a root nor a stop.
  EXPECT_EQ(plan.roots, (std::vector<std::string>{"/run/user"}));
}

TEST(SearchPlan, TidyFolder) {
  EXPECT_EQ(tidy_folder("/"), "/");
  EXPECT_EQ(tidy_folder("//"), "/");
  EXPECT_EQ(tidy_folder("/a//b/"), "/a/b");
  EXPECT_EQ(tidy_folder("/a/b///"), "/a/b");
}

}  // namespace
}  // namespace tw::find
