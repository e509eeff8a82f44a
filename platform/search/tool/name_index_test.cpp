// The name index: its file round trip, what a search of it reports, and the
// files it refuses.
#include "platform/search/tool/name_index.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "platform/disk/testing/temp_tree.h"
#include "platform/search/tool/find_query.h"
#include "platform/search/tool/index_search.h"

namespace tw::find {
namespace {

using tw::testing::TempTree;

std::vector<std::string> search(const NameIndex& index, const std::string& word, IndexScope scope = {},
                                size_t limit = 301) {
  CompiledQuery query(*parse_find_query("kMDItemFSName == \"*" + word + "*\"cd"));
  auto hits = search_name_index(index, query, scope, limit);
  std::sort(hits.begin(), hits.end());
  return hits;
}

// The address space the process holds now, in bytes.
size_t address_space() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Whether `body` returns true when run in a child whose address space may
// grow by `headroom` bytes at most: a reader that allocates what a file
// claims dies there instead of taking the machine's memory.
template <typename F>
bool holds_within(size_t headroom, F&& body) {
  const size_t now = address_space();
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{now + headroom, now + headroom};
    ::setrlimit(RLIMIT_AS, &limit);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A header of this version claiming `roots` roots and no folders.
std::string index_header(uint32_t roots) {
  std::string h(kIndexMagic);
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(kIndexVersion, 4);
  put(roots, 4);
  put(1, 8);  // built at
  put(0, 8);  // folders
  put(0, 8);  // names
  return h;
}

class NameIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.file("Résumé 2024.pdf", 4);
    t.file("notes/plan.txt", 4);
    t.file("notes/deep/more/PLAN-b.md", 4);
    t.dir("notes/planets");
    plan.roots = {t.root()};
  }
  // Built as the tool builds it, with the build time given.
  std::string build(int64_t built_at) { return encode_name_index(collect_index_folders(plan), plan.roots, built_at); }

  TempTree t;
  SearchPlan plan;
};

TEST_F(NameIndexTest, RoundTripKeepsEveryFolderAndName) {
  std::string bytes = build(1234);
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->roots(), plan.roots);
  EXPECT_EQ(index->built_at(), 1234);
  EXPECT_EQ(index->folder_count(), 5u);  // the root, notes, deep, more, planets
  EXPECT_EQ(index->name_count(), 7u);
  std::vector<std::string> all;
  for (size_t run = 0; run < index->run_count(); ++run) {
    index->for_each_folder(run, [&](const NameIndex::Folder& f) {
      NameIndex::for_each_name(f.names, [&](std::string_view name, bool is_dir) {
        all.push_back(std::string(f.path) + "/" + std::string(name) + (is_dir ? "/" : ""));
        return true;
      });
      return true;
    });
  }
  std::sort(all.begin(), all.end());
  const std::string r = t.root() + "/";
  EXPECT_EQ(all, (std::vector<std::string>{r + "Résumé 2024.pdf", r + "notes/", r + "notes/deep/",
                                           r + "notes/deep/more/", r + "notes/deep/more/PLAN-b.md",
                                           r + "notes/plan.txt", r + "notes/planets/"}));

  // Matching folds case and diacritics; a scope keeps to its folder.
  EXPECT_EQ(search(*index, "resume"), std::vector<std::string>{r + "Résumé 2024.pdf"});
  EXPECT_EQ(search(*index, "plan"),
            (std::vector<std::string>{r + "notes/deep/more/PLAN-b.md", r + "notes/plan.txt", r + "notes/planets"}));
  EXPECT_EQ(search(*index, "plan", IndexScope{t.path("notes/deep"), std::nullopt}),
            std::vector<std::string>{r + "notes/deep/more/PLAN-b.md"});
  EXPECT_EQ(search(*index, "plan", {}, 2).size(), 2u);
}

TEST_F(NameIndexTest, ManyFoldersSplitIntoRunsThatReadAlike) {
  for (int i = 0; i < 600; ++i) t.dir("many/folder" + std::to_string(i));
  std::string bytes = build(1);
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->run_count(), (index->folder_count() + kIndexRun - 1) / kIndexRun);
  EXPECT_EQ(search(*index, "folder59").size(), 11u);  // folder59 and folder590..599
}

TEST_F(NameIndexTest, HitsAreCheckedAgainstTheDisk) {
  // An index taken before the changes, as the minute-old index a query
  // meets; the live folder is the one the user works in.
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) - 120;
  auto old_tree = collect_index_folders(plan);
  for (auto& f : old_tree) f.mtime_ns = std::min<int64_t>(f.mtime_ns, (before - 10) * 1'000'000'000);
  std::string bytes = encode_name_index(old_tree, plan.roots, before);
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);

  std::filesystem::remove(t.path("notes/plan.txt"));
  t.file("notes/planner.txt", 1);
  t.file("notes/new folder/plan-c.txt", 1);
  const std::string r = t.root() + "/";
  // Outside the live folder: what is gone is left out; new files wait for
  // the next index.
  EXPECT_EQ(search(*index, "plan"), (std::vector<std::string>{r + "notes/deep/more/PLAN-b.md", r + "notes/planets"}));
  // Inside it: changed folders are read from disk, new folders walked.
  EXPECT_EQ(search(*index, "plan", IndexScope{std::nullopt, t.root()}),
            (std::vector<std::string>{r + "notes/deep/more/PLAN-b.md", r + "notes/new folder/plan-c.txt",
                                      r + "notes/planets", r + "notes/planner.txt"}));
  // A refresh sees them everywhere.
  std::string fresh = build(static_cast<int64_t>(std::time(nullptr)));
  auto rebuilt = NameIndex::parse(fresh);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(search(*rebuilt, "plan"),
            (std::vector<std::string>{r + "notes/deep/more/PLAN-b.md", r + "notes/new folder/plan-c.txt",
                                      r + "notes/planets", r + "notes/planner.txt"}));
}

TEST_F(NameIndexTest, DamagedOrForeignBytesAreRefused) {
  const std::string good = encode_name_index({IndexedFolder{"/r/a", 5, {{"x", false}, {"y", true}}}}, {"/r"}, 9);
  ASSERT_TRUE(NameIndex::parse(good));
  auto edit = [&](size_t at, std::string_view with) {
    std::string b = good;
    return b.replace(at, with.size(), with);
  };
  const size_t folder_at = good.size() - 13;  // shared, suffix length, "/r/a", mtime, count, size, names
  ASSERT_EQ(good.substr(folder_at + 2, 4), "/r/a");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another magic", edit(0, "XXNAMEIX")},
      {"another version", edit(8, std::string("\x02", 1))},
      {"cut short", good.substr(0, good.size() - 1)},
      {"bytes after the end", good + "z"},
      {"more folders than there are", edit(24, std::string("\x02", 1))},
      {"a name count that disagrees", edit(32, std::string("\x03", 1))},
      {"a folder outside the roots", edit(folder_at + 2, "/s/a")},
      {"a folder with a . component", edit(folder_at + 2, "/r/.")},
      {"a huge varint", edit(folder_at + 1, std::string("\xff", 1))},
      {"a length beyond the file", edit(folder_at + 1, std::string("\x7f", 1))},
      {"a shared prefix longer than the last path", edit(folder_at, std::string("\x01", 1))},
  };
  for (const auto& c : cases) EXPECT_FALSE(NameIndex::parse(c.bytes)) << c.what;
  // A name that is not one path component is never handed out.
  auto odd = edit(good.size() - 1, "/");
  auto index = NameIndex::parse(odd);
  ASSERT_TRUE(index);
  std::vector<std::string> names;
  index->for_each_folder(0, [&](const NameIndex::Folder& f) {
    NameIndex::for_each_name(f.names, [&](std::string_view name, bool) {
      names.emplace_back(name);
      return true;
    });
    return true;
  });
  EXPECT_EQ(names, std::vector<std::string>{"x"});
  EXPECT_TRUE(NameIndex::parse(encode_name_index({}, {"/r"}, 9))) << "an empty index is sound";
}

TEST_F(NameIndexTest, AJunkRootListIsRefusedBeforeItIsHeld) {
  // Ten million roots of "/", each two bytes: the counts agree with the
  // file's size, and only a cap on the list refuses it. Then the same bytes
  // under a header that claims ten times as many.
  const std::string path = t.path("names.idx");
  const std::string body = [] {
    std::string b;
    b.reserve(20'000'000);
    for (int i = 0; i < 10'000'000; ++i) b += "\x01/";
    return b;
  }();
  for (uint32_t claimed : {10'000'000u, 100'000'000u}) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << index_header(claimed) << body;
    }
    ::chmod(path.c_str(), 0600);
    EXPECT_TRUE(holds_within(256u << 20, [&] {
      return MappedIndex::open(path).outcome() == MappedIndex::Outcome::broken;
    })) << claimed << " roots claimed";
  }
}

TEST_F(NameIndexTest, OnlyTheUsersOwnRegularFileIsOpened) {
  const std::string path = t.path("cache/tidewell/names.idx");
  EXPECT_EQ(MappedIndex::open(path).outcome(), MappedIndex::Outcome::missing);
  ASSERT_TRUE(write_name_index(path, plan));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(t.path("cache/tidewell").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    auto mapped = MappedIndex::open(path);
    ASSERT_EQ(mapped.outcome(), MappedIndex::Outcome::ok);
    EXPECT_TRUE(index_matches_plan(*mapped.index(), plan));
    EXPECT_EQ(search(*mapped.index(), "resume").size(), 1u);
  }
  ::chmod(path.c_str(), 0622);
  EXPECT_EQ(MappedIndex::open(path).outcome(), MappedIndex::Outcome::broken) << "others may write it";
  ::chmod(path.c_str(), 0600);
  const std::string link = t.path("cache/tidewell/link.idx");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(MappedIndex::open(link).outcome(), MappedIndex::Outcome::broken);
  std::ofstream(path, std::ios::trunc) << "TWNAMEIX not really";
  EXPECT_EQ(MappedIndex::open(path).outcome(), MappedIndex::Outcome::broken);
}

TEST(IndexCovers, TheFolderMustLieOnAnIndexedFileSystem) {
  std::string bytes = encode_name_index({}, {"/", "/data"}, 1);
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);
  std::vector<MountEntry> mounts{{1, "/", "/", "ext4"}, {2, "/", "/tmp", "tmpfs"}, {3, "/", "/data", "xfs"}};
  EXPECT_TRUE(index_covers(*index, mounts, "/home/me"));
  EXPECT_TRUE(index_covers(*index, mounts, "/data/x"));
  EXPECT_FALSE(index_covers(*index, mounts, "/tmp/x"));
  EXPECT_FALSE(index_covers(*index, {}, "/home/me"));
}

}  // namespace
}  // namespace tw::find
