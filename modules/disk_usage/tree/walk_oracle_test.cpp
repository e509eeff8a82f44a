#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "modules/disk_usage/tree/scan_tree.h"
#include "platform/disk/testing/temp_tree.h"
#include "platform/disk/walk.h"

// The walk and the tree together against find(1): what the disk page shows
// as a folder's size and item count.

namespace tw {
namespace {

using testing::TempTree;

constexpr uint64_t MiB = 1048576;

struct Walk {
  ScanCounters counters;
  std::atomic<bool> cancel{false};
  WalkContext ctx{WalkSettings{}, counters, cancel};
  // Makes every folder whose full path ends in `suffix` refuse to open.
  void deny(std::string suffix) {
    ctx.open_dir = [suffix](int parent, const char* name, const std::string& path, int flags) {
      if (path.ends_with(suffix)) {
        errno = EACCES;
        return -1;
      }
      return ::openat(parent, name, flags);
    };
  }
};

// What `find -xdev` counts for the same folder: every non-directory once per
// (device, inode), with its allocated 512-byte blocks.
struct FindTotals {
  uint64_t bytes = 0, items = 0;
};
FindTotals find_oracle(const std::string& root, const std::string& pruned) {
  std::string cmd = "find '" + root + "' -xdev -path '" + pruned + "' -prune -o ! -type d -printf '%D %i %b\\n' | sort -u";
  FindTotals t;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return t;
  unsigned long long dev = 0, ino = 0, blocks = 0;
  while (std::fscanf(p, "%llu %llu %llu", &dev, &ino, &blocks) == 3) {
    t.bytes += blocks * 512;
    t.items += 1;
  }
  ::pclose(p);
  return t;
}

TEST(WalkOracle, TreeTotalsMatchFind) {
  TempTree t;
  for (int i = 0; i < 30; ++i) {
    std::string dir = "d" + std::to_string(i % 6) + "/s" + std::to_string(i % 4);
    t.file(dir + "/f" + std::to_string(i), static_cast<size_t>(i) * 97 * 1024 + 13);
  }
  t.file("big/one.bin", 3 * MiB + 1);
  t.file("big/two.bin", MiB);
  t.link("big/one.bin", "d1/hard.bin");
  t.link("big/one.bin", "d2/s0/hard2.bin");
  t.link("d0/s0/f0", "d5/hard_small");
  t.dir("empty/inner/deeper");
  t.symlink(t.path("big"), "d3/to_big");
  t.symlink("missing-target", "d4/dangling");
  t.file("denied/hidden.bin", 5 * MiB);
  t.file("denied/sub/more.bin", 2 * MiB);
  {
    // A sparse file: large length, nothing allocated.
    int fd = ::open(t.path("sparse.img").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 50 * MiB), 0);
    ::close(fd);
  }

  Walk w;
  w.deny("/denied");
  DirNode root = list_dir_bulk(w.ctx, t.root(), t.root(), 0);
  ScanTree tree(t.root());
  tree.roll_up(std::move(root));

  FindTotals want = find_oracle(t.root(), t.path("denied"));
  ASSERT_GT(want.items, 30u);
  EXPECT_EQ(tree.size(0), want.bytes);
  EXPECT_EQ(tree.items(0), want.items);
  EXPECT_EQ(tree.denied_dirs(), 1u);
  EXPECT_EQ(w.counters.bytes.load(), want.bytes);
  EXPECT_EQ(w.counters.files.load(), want.items);
}

}  // namespace
}  // namespace tw
