/*
 * Tests the duplicate search from its path filter, through the hashing passes, to the JSON sent at
 * the end. The filter, waste and payload tests use trees built in memory and groups written out by
 * hand. The tests of the passes write real files to a folder of their own and register each one as
 * a candidate. Node ids there are handed out in the order of adding, starting at 1, so the
 * expected groups can be written as plain lists of ids. Keep that order when changing a test, or
 * the id lists no longer fit.
 */
#include "modules/disk_usage/duplicate_finder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "modules/disk_usage/tree/testing/tree_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace testing_tree;

// Takes the place of the protected-path test; only paths under "/usr/" count as protected here.
bool protected_usr(std::string_view p) { return p.starts_with("/usr/"); }

TEST(DuplicateCandidates, OnlyTheHoldingFoldersAreTested) {
  const std::optional<std::string> home = "/home/u";
  struct Case {
    const char* path;
    bool with_home;
    bool candidate;
  };
  // Two rules on letter case show up in these rows: "Library" is refused only in that exact
  // spelling, while the ending ".photoslibrary" is matched in either case. The last row checks
  // that "Library" is refused even when no home folder is known.
  const Case cases[] = {
      {"/home/u/docs/a.bin", true, true},
      {"/home/u/a.bin", true, true},
      {"/home/u/docs/Thing.app", true, true},  // its own name is not tested
      {"/home/u/LIBRARY/a.bin", true, true},
      {"/home/u/library/a.bin", true, true},
      {"/home/u/Library/a.bin", true, false},
      {"/home/u/x/node_modules/y/a.bin", true, false},
      {"/home/u/p/.git/objects/a", true, false},
      {"/home/u/Pictures/P.photoslibrary/a.jpg", true, false},
      {"/home/u/Pictures/P.PhotosLibrary/a.jpg", true, false},
      {"/home/u/Apps/X.app/Contents/a.bin", true, false},
      {"/home/u/.local/share/Trash/files/a.bin", true, false},
      {"/home/u/.local/share/Other/a.bin", true, true},
      {"/media/disk/.Trash-1000/files/a.bin", true, false},
      {"/usr/lib/a.so", true, false},      // protected, outside the home folder
      {"/data/a.bin", true, true},
      {"/home/u/docs/a.bin", false, true},  // no home: a plain absolute path
      {"/home/u/Library/a.bin", false, false},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the path is added to a failure message to tell which row
    // broke.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_duplicate_candidate(c.path, c.with_home ? home : std::nullopt, protected_usr), c.candidate);
  }
}

TEST(DuplicateCandidates, ComeFromTheTreeInFileOrder) {
  // The file in "Library" must be dropped, which leaves two of the three files. The root is named
  // by its absolute path, so the candidates' paths come out absolute too.
  ScanTree t = tree_of(dir("/home/u", {file("a.bin", 10)}, dir("Library", {file("x.bin", 20)}),
                           dir("docs", {file("b.bin", 30)})),
                       "/home/u");
  auto c = duplicate_candidates(t, std::string("/home/u"), protected_usr);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].path, "/home/u/a.bin");
  EXPECT_EQ(c[1].path, "/home/u/docs/b.bin");
  EXPECT_EQ(c[1].size, 30u);
  EXPECT_EQ(t.name(c[1].node), "b.bin");
}

TEST(DuplicateWaste, SharedStorageCountsOnce) {
  using M = DuplicateMember;
  struct Case {
    std::vector<M> members;
    uint64_t wasted;
  };
  // With a size of 1000: three members without a clone id are three units, so 2000 is wasted. Two
  // members with id 7 and one without are two units, so 1000. Ids 7, 7 and 8 are two units as
  // well. A single unit wastes nothing, whether it is two clones or one lone file.
  const Case cases[] = {
      {{M{{}, 1}, M{{}, 2}, M{{}, 3}}, 2000},
      {{M{7, 1}, M{7, 2}, M{{}, 3}}, 1000},
      {{M{7, 1}, M{7, 2}, M{8, 3}}, 1000},
      {{M{7, 1}, M{7, 2}}, 0},
      {{M{{}, 1}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(group_wasted(c.members, 1000), c.wasted);
}

class DuplicateFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder. The
    // folder is still cleared first, because an earlier process with the same id may have left
    // files behind.
    dir_ = fs::path(testing::TempDir()) / ("dupes-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Adds a candidate with these bytes; `tree_size` as the scan saw it.
  void add(const std::string& name, const std::string& bytes, std::optional<uint64_t> tree_size = {}) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before a search reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    candidates_.push_back({path, tree_size.value_or(bytes.size()), next_node_++});
  }
  // Registers a candidate without creating anything, for links, pipes, missing files and files
  // written by the test itself.
  void add_path(const std::string& path, uint64_t size) { candidates_.push_back({path, size, next_node_++}); }

  // The fixed seed gives the same bytes on every run. Bytes are filled eight at a time, so a
  // length that is no multiple of 8 ends in zeros: 299999 leaves the last 7 bytes zero.
  static std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t v = gen();
      std::memcpy(&s[i], &v, 8);
    }
    return s;
  }

  fs::path dir_;
  std::vector<DuplicateCandidate> candidates_;
  // The fixture is built anew for each test, so every test counts from 1.
  NodeId next_node_ = 1;
};

std::vector<NodeId> nodes(const DuplicateGroup& g) {
  std::vector<NodeId> out;
  for (const auto& m : g.members) out.push_back(m.node);
  return out;
}

TEST_F(DuplicateFiles, GroupsOnlyIdenticalContents) {
  const std::string a = random_bytes(300000, 1);
  std::string tail = a, middle = a;
  // Flips one bit of the last byte, which lies within the last 64 KiB that sampling reads.
  tail.back() ^= 1;
  // Sampling reads bytes 0 to 65535 and 234464 to 299999 of this length. Offset 150000 lies
  // between them, so only the full hash can tell this file apart.
  middle[150000] ^= 1;
  add("a1", a);                    // node 1
  add("unique", random_bytes(299999, 2));
  add("a2", a);                    // node 3
  add("tail", tail);               // same length, differs at the end: out at sampling
  add("middle", middle);           // differs in the middle: out at hashing
  add("a3", a);                    // node 6
  add("s1", "tiny");               // node 7
  add("s2", "tiny");               // node 8
  DuplicatesProgress progress;
  std::atomic<bool> cancel{false};
  auto groups = find_duplicate_groups(candidates_, progress, cancel);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  // The larger waste comes first: two spare copies of 300000 bytes against one spare copy of 4
  // bytes.
  EXPECT_EQ(nodes((*groups)[0]), (std::vector<NodeId>{1, 3, 6}));
  EXPECT_EQ((*groups)[0].size, 300000u);
  EXPECT_EQ(nodes((*groups)[1]), (std::vector<NodeId>{7, 8}));
  EXPECT_FALSE((*groups)[0].members[0].clone_id);  // the test folder cannot share extents

  // Stage "hashing" saw a1, a2, a3 and middle (their samples matched) and s1, s2.
  auto p = progress.to_json();
  EXPECT_EQ(p["stage"], "hashing");
  // The total is that of the last stage, not of the whole search: seven files had a twin in length
  // and were sampled, and "tail" then dropped out.
  EXPECT_EQ(p["files_total"], 6);
  EXPECT_EQ(p["files_done"], 6);
  EXPECT_EQ(p["bytes_total"], 4 * 300000 + 8);
  EXPECT_EQ(p["bytes_done"], 4 * 300000 + 8);
}

TEST_F(DuplicateFiles, GroupsByLengthNotAllocatedSize) {
  // Identical contents; the scan saw different sizes (a sparse file's
  // allocated size is smaller than a dense one's).
  std::string data(3 << 20, '\0');
  // Both ends get a mark, so the contents are more than a run of zeros and the two files must
  // agree at the start and at the end.
  std::memcpy(&data[0], "head", 4);
  std::memcpy(&data[data.size() - 4], "tail", 4);
  add("dense", data, 3 << 20);
  std::string sparse = (dir_ / "sparse").string();
  {
    int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Writing past the end leaves a hole that reads as zeros, so this file has the same length and
    // bytes as "dense" while its middle needs no storage.
    ASSERT_EQ(::pwrite(fd, "tail", 4, data.size() - 4), 4);
    ::close(fd);
  }
  // The size given here differs from the 3 MiB of "dense". If candidates were grouped by the
  // tree's size, the two would never meet.
  add_path(sparse, 8192);
  DuplicatesProgress progress;
  std::atomic<bool> cancel{false};
  auto groups = find_duplicate_groups(candidates_, progress, cancel);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].size, data.size());
}

TEST_F(DuplicateFiles, LinksFifosAndVanishedFilesDropOut) {
  const std::string a = random_bytes(200000, 3);
  add("a1", a);
  add("a2", a);
  // The link leads to the contents of "a1", so following it would add a false third member to the
  // group.
  fs::create_symlink(dir_ / "a1", dir_ / "link");
  add_path((dir_ / "link").string(), a.size());
  std::string fifo = (dir_ / "fifo").string();
  // Opening a pipe for reading normally waits for a writer, and there is none here. The search has
  // to drop it before opening it, or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  add_path(fifo, a.size());
  add_path((dir_ / "gone").string(), a.size());
  DuplicatesProgress progress;
  std::atomic<bool> cancel{false};
  auto groups = find_duplicate_groups(candidates_, progress, cancel);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(nodes((*groups)[0]), (std::vector<NodeId>{1, 2}));
  EXPECT_EQ(progress.files_total.load(), 2u);
}

TEST_F(DuplicateFiles, NoCandidatesGiveNoGroupsAndCancelGivesNone) {
  DuplicatesProgress progress;
  std::atomic<bool> cancel{false};
  // An empty list and no list mean different things: a search that ran and found nothing returns
  // an empty vector, a cancelled one returns no value.
  auto none = find_duplicate_groups({}, progress, cancel);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  add("a1", "same");
  add("a2", "same");
  // The flag is set before the call, so the result does not depend on timing.
  cancel = true;
  EXPECT_FALSE(find_duplicate_groups(candidates_, progress, cancel));
}

// Events of one search, in order.
struct Recorder {
  // Guards the names while a search runs, since events may be sent from a thread other than the
  // test's. The tests read the names without it, once duplicate_search has returned.
  std::mutex lock;
  std::vector<std::string> names;
  // Set to false to act as a slot that has passed to another search.
  bool accept = true;
  std::vector<DuplicateGroup> stored;

  // Both functions hold a pointer to this recorder, so it must outlive the search that uses them.
  DuplicateSearchHooks hooks() {
    return {[this](std::string name, Json) {
              std::lock_guard l(lock);
              names.push_back(std::move(name));
            },
            [this](std::vector<DuplicateGroup> g) {
              if (!accept) return false;
              stored = std::move(g);
              return true;
            }};
  }
};

TEST_F(DuplicateFiles, SearchReportsStoresAndFinishes) {
  add("a1", "same");
  add("a2", "same");
  {
    Recorder r;
    DuplicatesProgress progress;
    std::atomic<bool> cancel{false};
    duplicate_search(candidates_, progress, cancel, r.hooks());
    // Progress (at least the final one), then the end.
    ASSERT_GE(r.names.size(), 2u);
    // How many progress events come before the end depends on how long the search takes, so only
    // their kind is checked, not their number.
    for (size_t i = 0; i + 1 < r.names.size(); ++i) EXPECT_EQ(r.names[i], "duplicates_progress");
    EXPECT_EQ(r.names.back(), "duplicates_finished");
    EXPECT_EQ(r.stored.size(), 1u);
  }
  {
    // A superseded search stores nothing and sends no "duplicates_finished".
    Recorder r;
    r.accept = false;
    DuplicatesProgress progress;
    std::atomic<bool> cancel{false};
    duplicate_search(candidates_, progress, cancel, r.hooks());
    EXPECT_EQ(r.names.back(), "duplicates_progress");
  }
  {
    Recorder r;
    DuplicatesProgress progress;
    std::atomic<bool> cancel{true};
    duplicate_search(candidates_, progress, cancel, r.hooks());
    // The final progress event is sent even when cancelled, so the list has a last element to look
    // at.
    EXPECT_EQ(r.names.back(), "duplicates_progress");
    EXPECT_TRUE(r.stored.empty());
  }
}

// root: a.bin, b.bin, c.bin, d.bin (ids 1-4)
ScanTree four_files() {
  return tree_of(dir("/scan", {file("a.bin", 40), file("b.bin", 40), file("c.bin", 40), file("d.bin", 40)}));
}

// Holds nothing but the id, so an exact comparison shows which keys the payload adds to an entry.
Json entry_of(NodeId id) { return Json{{"id", id}}; }

TEST(DuplicatesPayload, ReadsGroupsAgainstTheCurrentTree) {
  ScanTree t = four_files();
  std::vector<DuplicateGroup> groups{
      {{{7, 1}, {7, 2}, {{}, 3}}, 1000},  // two clones and a copy: 1000 wasted
      {{{{}, 4}, {{}, 3}}, 40},
  };
  Json p = duplicates_done_payload(groups, t, entry_of);
  EXPECT_EQ(p["state"], "done");
  EXPECT_EQ(p["total_groups"], 2);
  EXPECT_EQ(p["total_wasted"], 1040);
  ASSERT_EQ(p["groups"].size(), 2u);
  // Refers into `p`, so it must not be used after `p` is assigned again below.
  const Json& g = p["groups"][0];
  EXPECT_EQ(g["length"], 1000);
  EXPECT_EQ(g["wasted"], 1000);
  EXPECT_EQ(g["files"][0], (Json{{"id", 1}, {"shares_storage", true}}));
  EXPECT_EQ(g["files"][1]["shares_storage"], true);
  EXPECT_EQ(g["files"][2]["shares_storage"], false);
  // The second brace of the text opens the first group. "files" sorts before "length" and
  // "wasted", so its quote must follow that brace directly.
  EXPECT_EQ(p.dump().find("\"files\""), p.dump().find('{', 1) + 1);  // keys in byte order

  // After a member moves to the Trash, its group of two is gone and the
  // other shrinks.
  ASSERT_TRUE(t.remove_node(4));
  // The groups themselves stay as they were; only the tree changes. Members 1, 2, 3 shrink to 1
  // and 3, and members 4, 3 shrink to 3 alone, which is no longer a group.
  ASSERT_TRUE(t.remove_node(2));
  p = duplicates_done_payload(groups, t, entry_of);
  EXPECT_EQ(p["total_groups"], 1);
  EXPECT_EQ(p["total_wasted"], 1000);  // 1 and 3 no longer share storage with anyone
  EXPECT_EQ(p["groups"][0]["files"][0]["shares_storage"], false);
}

TEST(DuplicatesPayload, ListsAtMost300Groups) {
  ScanTree t = four_files();
  // The limit applies to the list only. Both totals still cover all 350 groups, each wasting 10
  // bytes: 3500.
  std::vector<DuplicateGroup> groups(350, DuplicateGroup{{{{}, 1}, {{}, 2}}, 10});
  Json p = duplicates_done_payload(groups, t, entry_of);
  EXPECT_EQ(p["groups"].size(), 300u);
  EXPECT_EQ(p["total_groups"], 350);
  EXPECT_EQ(p["total_wasted"], 3500);
}

TEST(DuplicatesPayload, LiveGroupsDropRemovedMembers) {
  ScanTree t = four_files();
  ASSERT_TRUE(t.remove_node(2));
  // With node 2 removed, the first group keeps only node 1 and goes. The second keeps 1 and 3. The
  // third names node 9, which this tree never had; it counts as not live, so that group goes too.
  auto live = live_groups({{{{{}, 1}, {{}, 2}}, 10}, {{{{}, 1}, {{}, 3}, {{}, 2}}, 10}, {{{{}, 9}, {{}, 3}}, 10}}, t);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(nodes(live[0]), (std::vector<NodeId>{1, 3}));
}

}  // namespace
}  // namespace tw
