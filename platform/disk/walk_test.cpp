/*
 * Builds small folder trees on the real file system, lists them with list_dir_bulk or
 * list_dir_plain, and checks the DirNode tree that comes back. A Walk holds the counters, the
 * cancel flag and the context a listing works with, so a test prepares the context, lists, then
 * reads the counters. Tests that need a refusal or a cancel at a set point replace the open_dir
 * hook. The last test calls accept_dir and mtime_secs directly, with no tree.
 */
#include "platform/disk/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/disk/testing/temp_tree.h"

namespace tw {
namespace {

using testing::TempTree;

constexpr uint64_t MiB = 1048576;

const DirNode* child(const DirNode& n, const std::string& name) {
  for (const auto& c : n.children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const FileRec* file(const DirNode& n, const std::string& name) {
  for (const auto& f : n.files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

struct Totals {
  uint64_t bytes = 0, files = 0, dirs = 0;
};
// Adds n itself and then everything below it, so the dirs total includes refused folders, which
// have a node too.
void add_totals(const DirNode& n, Totals& t) {
  t.dirs += 1;
  // Files below the threshold have no record, just a share in small_count and small_bytes, so both
  // kinds must be added.
  t.files += n.small_count + n.files.size();
  t.bytes += n.small_bytes;
  for (const auto& f : n.files) t.bytes += f.size;
  for (const auto& c : n.children) add_totals(c, t);
}

// ctx must stay below counters and cancel: members are initialised in the order they are declared,
// and ctx is built from the other two.
struct Walk {
  ScanCounters counters;
  std::atomic<bool> cancel{false};
  WalkContext ctx;
  explicit Walk(WalkSettings s = {}) : ctx(std::move(s), counters, cancel) {}
  // Makes every folder whose full path ends in `suffix` refuse to open.
  void deny(std::string suffix) {
    // The suffix is captured by copy because the hook runs after deny has returned.
    ctx.open_dir = [suffix](int parent, const char* name, const std::string& path, int flags) {
      // The length is checked first because size_t would wrap: 3 bytes of path minus the 7 of
      // "/locked" gives a huge offset, and compare would throw.
      if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        errno = EACCES;
        return -1;
      }
      return ::openat(parent, name, flags);
    };
  }
};

TEST(Walk, CountsFilesLinksAndDeniedFolders) {
  TempTree t;
  t.file("big.bin", 2 * MiB);
  t.file("small.txt", 100);
  t.dir("empty");
  t.file("a/b/deep.bin", MiB + 5);
  t.file("a/linked.bin", 3 * MiB);
  t.link("a/linked.bin", "a/b/linked2.bin");
  t.link("a/linked.bin", "empty2/linked3.bin");
  t.file("locked/secret.bin", 4 * MiB);
  t.symlink(t.path("a"), "link_to_a");

  Walk w;
  w.deny("/locked");
  DirNode root = list_dir_bulk(w.ctx, t.root(), t.root(), 7);
  EXPECT_EQ(root.name, t.root());
  EXPECT_EQ(root.modified, 7);
  EXPECT_FALSE(root.denied);

  const DirNode* locked = child(root, "locked");
  ASSERT_NE(locked, nullptr) << "a refused folder is still listed by its parent";
  EXPECT_TRUE(locked->denied);
  EXPECT_TRUE(locked->files.empty());
  EXPECT_TRUE(locked->children.empty());

  const DirNode* empty = child(root, "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->denied);
  EXPECT_EQ(empty->small_count, 0u);

  // The symbolic link is a small file of its own; its target is not walked twice.
  EXPECT_EQ(child(root, "link_to_a"), nullptr);
  // small.txt and link_to_a; big.bin is over the threshold and has a record instead.
  EXPECT_EQ(root.small_count, 2u);

  // Three links, one file.
  int copies = 0;
  const DirNode* a = child(root, "a");
  ASSERT_NE(a, nullptr);
  const DirNode* b = child(*a, "b");
  ASSERT_NE(b, nullptr);
  const DirNode* e2 = child(root, "empty2");
  ASSERT_NE(e2, nullptr);
  // Each comparison adds 0 or 1. Which of the three names keeps the file is left open.
  copies += file(*a, "linked.bin") != nullptr;
  copies += file(*b, "linked2.bin") != nullptr;
  copies += file(*e2, "linked3.bin") != nullptr;
  EXPECT_EQ(copies, 1);

  Totals t2;
  add_totals(root, t2);
  EXPECT_EQ(w.counters.files.load(), t2.files);
  EXPECT_EQ(w.counters.bytes.load(), t2.bytes);
  // Six nodes (the root, locked, empty, a, a/b and empty2) against a counter of 5.
  EXPECT_EQ(w.counters.dirs.load(), t2.dirs - 1) << "the refused folder is not counted as listed";
  EXPECT_EQ(t2.files, 5u);  // big, small, the symbolic link, deep, linked once; not the secret
}

TEST(Walk, ThresholdAndLogicalSizesUnderPlainListing) {
  TempTree t;
  t.file("exact.bin", MiB);
  t.file("below.bin", MiB - 1);
  WalkSettings s;
  // The sizes expected below are byte lengths. Allocated space comes in whole blocks and could not
  // give MiB - 1.
  s.logical_sizes = true;
  Walk w(s);
  DirNode root = list_dir_plain(w.ctx, t.root(), "r", 0);
  // The threshold is inclusive: a file of exactly 1048576 bytes gets a record, one byte less goes
  // into the small totals.
  ASSERT_EQ(root.files.size(), 1u);
  EXPECT_EQ(root.files[0].name, "exact.bin");
  EXPECT_EQ(root.files[0].size, MiB);
  EXPECT_EQ(root.small_count, 1u);
  EXPECT_EQ(root.small_bytes, MiB - 1);
}

TEST(Walk, RawNamesAndTimesBeforeNineteenSeventy) {
  TempTree t;
  // A hex escape runs on until a character that is no hex digit, here the dash and the dot, so
  // neither byte swallows what follows it.
  std::string odd = "caf\xe9-\xff.bin";  // Latin-1 bytes, not UTF-8
  t.file(odd, 2 * MiB);
  // Access time, then modification time, both 100 seconds before 1970.
  struct timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.path(odd).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  Walk bulk;
  DirNode r1 = list_dir_bulk(bulk.ctx, t.root(), "r", 0);
  ASSERT_EQ(r1.files.size(), 1u);
  EXPECT_EQ(r1.files[0].name, odd) << "names stay the bytes the file system gave";
  EXPECT_EQ(r1.files[0].modified, -100);

  Walk plain;
  DirNode r2 = list_dir_plain(plain.ctx, t.root(), "r", 0);
  ASSERT_EQ(r2.files.size(), 1u);
  EXPECT_EQ(r2.files[0].name, odd);
  // The plain listing gives 0 for a time before 1970, where the bulk one kept -100.
  EXPECT_EQ(r2.files[0].modified, 0);
}

TEST(Walk, ExcludedFoldersAndForeignDevicesHaveNoNode) {
  TempTree t;
  t.file("skip/x.bin", 2 * MiB);
  t.file("keep/y.bin", 2 * MiB);
  struct stat st {};
  ASSERT_EQ(::stat(t.root().c_str(), &st), 0);

  WalkSettings s;
  // The trailing slash must not stop the entry from matching the folder.
  s.excluded = {t.path("skip") + "/"};
  s.devices = std::unordered_set<uint64_t>{static_cast<uint64_t>(st.st_dev)};
  Walk w(s);
  DirNode root = list_dir_bulk(w.ctx, t.root(), "r", 0);
  EXPECT_EQ(child(root, "skip"), nullptr);
  EXPECT_NE(child(root, "keep"), nullptr);

  // A scanned folder on a device outside the set gives an empty node.
  WalkSettings other;
  // One more than the tree's own device number, so the root itself is turned away before anything
  // is listed or counted.
  other.devices = std::unordered_set<uint64_t>{static_cast<uint64_t>(st.st_dev) + 1};
  Walk w2(other);
  DirNode r2 = list_dir_bulk(w2.ctx, t.root(), "r", 0);
  EXPECT_TRUE(r2.children.empty());
  EXPECT_FALSE(r2.denied);
  EXPECT_EQ(w2.counters.dirs.load(), 0u);
}

TEST(Walk, CancelLeavesLaterFoldersEmptyNotDenied) {
  TempTree t;
  t.file("a/b/c/f.bin", 2 * MiB);
  Walk w;
  auto* cancel = &w.cancel;
  w.ctx.open_dir = [cancel](int parent, const char* name, const std::string& path, int flags) {
    // The flag goes up while "a" is being opened, so the cancel falls at the same point in every
    // run. "a" still lists b, but b is not listed in turn.
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/a") == 0) cancel->store(true);
    return ::openat(parent, name, flags);
  };
  DirNode root = list_dir_bulk(w.ctx, t.root(), "r", 0);
  const DirNode* a = child(root, "a");
  ASSERT_NE(a, nullptr);
  const DirNode* b = child(*a, "b");
  ASSERT_NE(b, nullptr) << "a listing under way finishes its own folder";
  EXPECT_TRUE(b->children.empty());
  EXPECT_FALSE(b->denied);

  Walk before;
  // With the flag up before the start, even the root stays empty.
  before.cancel = true;
  DirNode r2 = list_dir_bulk(before.ctx, t.root(), "r", 0);
  EXPECT_TRUE(r2.children.empty());
  EXPECT_FALSE(r2.denied);
}

TEST(Walk, DeepChainNeedsNoDeepStack) {
  TempTree t;
  // The chain is built through descriptors because its full path, 3000 times "/d" or 6000 bytes,
  // is over the 4096 of Linux's PATH_MAX.
  int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int depth = 3000;
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    // The child is opened before its parent is closed, so no more than two of these descriptors
    // are open at once.
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  Walk w;
  DirNode root = list_dir_bulk(w.ctx, t.root(), "r", 0);
  int seen = 0;
  // Goes down in a loop, counting steps below the root; hence depth here and depth + 1 for the
  // counter, which includes the root.
  for (const DirNode* n = &root; !n->children.empty(); n = &n->children[0]) ++seen;
  EXPECT_EQ(seen, depth);
  EXPECT_EQ(w.counters.dirs.load(), static_cast<uint64_t>(depth + 1));
  // Removing the fixture needs the same care: std::filesystem::remove_all
  // handles the depth through relative operations.
}

TEST(Walk, AcceptDirAndTimes) {
  WalkSettings none;
  EXPECT_TRUE(accept_dir(none, "/x", 5));
  WalkSettings empty;
  // An empty set is not the same as no set: it refuses every known device, while an unknown one
  // still passes.
  empty.devices = std::unordered_set<uint64_t>{};
  EXPECT_FALSE(accept_dir(empty, "/x", 5));
  EXPECT_TRUE(accept_dir(empty, "/x", std::nullopt));
  WalkSettings ex;
  ex.excluded = {"/System/Volumes"};
  // Doubled and trailing slashes do not matter, but a match must end at a whole component, so
  // VolumesX is another folder.
  EXPECT_FALSE(accept_dir(ex, "/System//Volumes/", 1));
  EXPECT_TRUE(accept_dir(ex, "/System/VolumesX", 1));

  EXPECT_EQ(mtime_secs(10, 999999999), 10);
  // Nanoseconds run from 0 to 999999999; a value outside that makes the whole time 0, as do
  // negative seconds.
  EXPECT_EQ(mtime_secs(10, 1000000000), 0);
  EXPECT_EQ(mtime_secs(-1, 0), 0);
}

}  // namespace
}  // namespace tw
