// The name index: its file round trip, what a search of it reports, and the
// files it refuses.
#include "platform/search/tool/name_index.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>

#include "platform/disk/testing/temp_tree.h"
#include "platform/search/tool/find_backend.h"
#include "platform/search/tool/find_query.h"
#include "platform/search/tool/hit_rank.h"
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

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint64_t get_le(std::string_view bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// Where the header says the folders and the run table begin.
constexpr size_t kFoldersAt = 56;
constexpr size_t kRunsAt = 64;

// A header of this version claiming `roots` roots, `roots_bytes` of them,
// and nothing after them.
std::string index_header(uint32_t roots, uint64_t roots_bytes) {
  std::string h(kIndexMagic);
  put_le(h, kIndexVersion, 4);
  put_le(h, roots, 4);
  put_le(h, 1, 8);                              // built at
  for (int i = 0; i < 4; ++i) put_le(h, 0, 8);  // folders, names, runs, trigrams
  const uint64_t end = h.size() + 16 + roots_bytes;
  put_le(h, end, 8);
  put_le(h, end, 8);
  return h;
}

// Everything the index hands out: "folder/name", "/" after a folder.
std::vector<std::string> read_all(const NameIndex& index) {
  std::vector<std::string> all;
  for (size_t run = 0; run < index.run_count(); ++run) {
    index.for_each_folder(run, [&](const NameIndex::Folder& f) {
      NameIndex::for_each_name(f, [&](std::string_view name, bool is_dir) {
        all.push_back(std::string(f.path) + "/" + std::string(name) + (is_dir ? "/" : ""));
        return true;
      });
      return true;
    });
  }
  return all;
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
  // Taken two minutes ago, before the changes a test makes next, as the
  // minute-old index a query meets.
  std::string build_before_changes() {
    const int64_t before = static_cast<int64_t>(std::time(nullptr)) - 120;
    auto old_tree = collect_index_folders(plan);
    for (auto& f : old_tree) f.mtime_ns = std::min(f.mtime_ns, file_time(before - 10, 0));
    return encode_name_index(old_tree, plan.roots, before);
  }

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
  std::vector<std::string> all = read_all(*index);
  std::sort(all.begin(), all.end());
  const std::string r = t.root() + "/";
  EXPECT_EQ(all,
            (std::vector<std::string>{r + "Résumé 2024.pdf", r + "notes/", r + "notes/deep/", r + "notes/deep/more/",
                                      r + "notes/deep/more/PLAN-b.md", r + "notes/plan.txt", r + "notes/planets/"}));

  // Matching folds case and diacritics; a scope keeps to its folder.
  EXPECT_EQ(search(*index, "resume"), std::vector<std::string>{r + "Résumé 2024.pdf"});
  EXPECT_EQ(search(*index, "plan"),
            (std::vector<std::string>{r + "notes/deep/more/PLAN-b.md", r + "notes/plan.txt", r + "notes/planets"}));
  EXPECT_EQ(search(*index, "plan", IndexScope{t.path("notes/deep"), {}}),
            std::vector<std::string>{r + "notes/deep/more/PLAN-b.md"});
  EXPECT_EQ(search(*index, "plan", {}, 2).size(), 2u);
}

// Each name keeps the modification time it had when the index was taken,
// to the nanosecond: before 1970, equal to the one before it, in 2300 (past
// April 2262, where nanoseconds outgrow 64 bits), or anywhere a file
// system's 64 bits of seconds reach.
TEST_F(NameIndexTest, EachNameKeepsItsModificationTime) {
  t.file("notes/far.txt", 1);
  const std::vector<std::pair<std::string, timespec>> set{
      {"Résumé 2024.pdf", {-86401, 999'999'877}},
      {"notes/plan.txt", {1'700'000'000, 123'456'789}},
      {"notes/planets", {1'700'000'000, 123'456'789}},
      {"notes/deep/more/PLAN-b.md", {0, 0}},
      {"notes/far.txt", {10'413'792'000, 5}},
  };
  std::map<std::string, FileTime> want;
  for (const auto& [rel, when] : set) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
    want[t.path(rel)] = file_time(when.tv_sec, when.tv_nsec);
  }
  // The folders are listed too, at the times the walk gave them.
  for (const char* folder : {"notes", "notes/deep", "notes/deep/more"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(t.path(folder).c_str(), &st), 0);
    want[t.path(folder)] = mtime_ns(st);
  }
  const std::string built = build(1);
  const FileTime first = file_time(std::numeric_limits<int64_t>::min(), 0);
  const FileTime last = file_time(std::numeric_limits<int64_t>::max(), 999'999'999);
  const IndexedFolder far{
      "/r/a", first, {{"min", false, first}, {"max", false, last}, {"five", false, 5}, {"before", true, -1}}};
  const std::string extremes = encode_name_index({far}, {"/r"}, 9);
  want["/r/a/min"] = first;
  want["/r/a/max"] = last;
  want["/r/a/five"] = 5;
  want["/r/a/before"] = -1;
  want["/r/a"] = first;  // the folder's own time, as its record holds it
  std::map<std::string, FileTime> got;
  for (const std::string* bytes : {&built, &extremes}) {
    auto index = NameIndex::parse(*bytes);
    ASSERT_TRUE(index);
    for (size_t run = 0; run < index->run_count(); ++run) {
      index->for_each_folder(run, [&](const NameIndex::Folder& f) {
        if (f.path == "/r/a") got[std::string(f.path)] = f.mtime_ns;
        NameIndex::for_each_stored_name(f, [&](std::string_view, std::string_view name, bool, FileTime mtime) {
          got[std::string(f.path) + "/" + std::string(name)] = mtime;
          return true;
        });
        return true;
      });
    }
  }
  EXPECT_EQ(got, want);
}

TEST_F(NameIndexTest, AQueryReadsOnlyTheRunsThatMayHoldItsWords) {
  // Six hundred folders of one file each, and a neighbour whose path sorts
  // among them without lying inside "many/f1".
  for (int i = 0; i < 600; ++i) t.file("many/f" + std::to_string(i) + "/file" + std::to_string(i) + ".txt", 1);
  t.file("many/f1 x/file1 x.txt", 1);
  std::string bytes = build(1);
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);
  ASSERT_GT(index->run_count(), 8u);
  auto runs = [&](std::vector<std::string_view> words) { return index->runs_holding(words).size(); };
  EXPECT_EQ(runs({"file599"}), 1u);
  EXPECT_EQ(runs({"file599", "file100"}), 0u) << "no run holds both";
  EXPECT_EQ(runs({"zebra"}), 0u);
  EXPECT_EQ(runs({"59"}), index->run_count()) << "too short to narrow";
  EXPECT_EQ(runs({"59", "file599"}), 1u);

  const std::string r = t.root() + "/";
  EXPECT_EQ(search(*index, "file59"), [&] {
    std::vector<std::string> want{r + "many/f59/file59.txt"};
    for (int i = 590; i < 600; ++i)
      want.push_back(r + "many/f" + std::to_string(i) + "/file" + std::to_string(i) + ".txt");
    std::sort(want.begin(), want.end());
    return want;
  }());
  EXPECT_EQ(search(*index, "file1", IndexScope{t.path("many/f1"), {}}),
            std::vector<std::string>{r + "many/f1/file1.txt"});
  EXPECT_EQ(search(*index, "file", IndexScope{t.path("many/f599"), {}}),
            std::vector<std::string>{r + "many/f599/file599.txt"});
  EXPECT_EQ(search(*index, "x", IndexScope{t.path("many/f1 x"), {}}),
            (std::vector<std::string>{r + "many/f1 x/file1 x.txt"}));
}

// Every run that may hold a hit is read to its end, the runs read on the
// calling thread and those the pool takes alike: the best hit comes first
// wherever it lies, however few are asked for.
TEST_F(NameIndexTest, TheBestHitComesFirstFromAnyRun) {
  t.file("zz/plan", 1);  // the one exact name, in the last run
  auto folders = collect_index_folders(plan);
  // Folders gone from the disk since, enough runs of them that the pool
  // reads them when every run is read (inside the live folder).
  for (size_t i = 0; i < 700 * kRunNames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%06zu", i);
    folders.emplace_back(t.root() + "/gone/" + name, 0, std::initializer_list<IndexedName>{{"noise", false}});
  }
  std::string bytes = encode_name_index(std::move(folders), plan.roots, static_cast<int64_t>(std::time(nullptr)));
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);
  ASSERT_GT(index->run_count(), 600u);
  CompiledQuery query(*parse_find_query("kMDItemFSName == \"*plan*\"cd"));
  const std::string r = t.root() + "/";
  for (const IndexScope& scope : {IndexScope{}, IndexScope{std::nullopt, UsersFiles(t.root())}}) {
    EXPECT_EQ(search_name_index(*index, query, scope, 1), std::vector<std::string>{r + "zz/plan"});
    auto all = search_name_index(*index, query, scope, 301);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front(), r + "zz/plan");
  }
}

// A broad query keeps few of its matches as it reads (hit_rank.h), and
// looks no further at a name that could not be kept: its first hits must be
// those of the whole list ranked at once, by the times the index holds.
// So they are once more of its newest matches are gone than it keeps to
// spare, many times over, and the user's own files, read from the disk
// where they changed, still come first.
TEST_F(NameIndexTest, ABroadQueryGivesTheFirstOfTheWholeRanking) {
  std::mt19937 random(11);
  std::vector<IndexedFolder> folders;
  std::map<std::string, FileTime> times;
  std::vector<std::string> paths;
  const char* shapes[] = {"e", "e%d.txt", "E-%d", "x.e%d", "note %d", "note%d.md", "abc%d", "plan-%d"};
  for (int f = 0; f < 100; ++f) {
    IndexedFolder folder(t.root() + "/f" + std::to_string(f), 0);
    for (int i = 0; i < 60; ++i) {
      char name[32];
      // One folder in three holds no name that begins with "e".
      const size_t shape = f % 3 == 0 ? 4 + random() % 4 : random() % std::size(shapes);
      std::snprintf(name, sizeof name, shapes[shape], i);
      if (times.count(folder.path + "/" + name)) continue;
      // Few distinct times, so that ties fall to the path; each folder's
      // lie close together, and the newest in few folders.
      const FileTime mtime = static_cast<FileTime>((f * 7) % 100 + random() % 3) * 1'000'000'007;
      t.file("f" + std::to_string(f) + "/" + name, 0);
      folder.add(name, false, mtime);
      paths.push_back(folder.path + "/" + name);
      times[paths.back()] = mtime;
    }
    folders.push_back(std::move(folder));
  }
  // A folder of the user's own that has changed since: a search of their
  // files reads it from the disk, and finds a name the index lacks.
  const std::string home = t.root() + "/home";
  IndexedFolder docs(home + "/docs", 0);
  for (const char* name : {"e.txt", "note 1"}) {
    docs.add(name, false, 0);
    paths.push_back(docs.path + "/" + name);
    times[paths.back()] = 0;
  }
  folders.push_back(std::move(docs));
  const std::vector<std::string> on_disk_only{home + "/docs/plan e 1"};
  for (const auto& p : paths) {
    if (p.starts_with(home)) t.file(p.substr(t.root().size() + 1), 0);
  }
  t.file(on_disk_only[0].substr(t.root().size() + 1), 0);

  std::string bytes = encode_name_index(std::move(folders), plan.roots, static_cast<int64_t>(std::time(nullptr)));
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);
  ASSERT_GT(index->run_count(), 10u);
  const IndexScope users{std::nullopt, UsersFiles(home)};
  // The index's times, or the disk's for the user's own files; none for a
  // file gone.
  auto times_now = [&](const UsersFiles& own) -> ReadTimes {
    return [&, own](const std::vector<std::string>& asked) {
      std::vector<std::optional<FileTime>> out;
      for (const auto& p : asked) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
          out.emplace_back();
        } else {
          out.emplace_back(own.holds(p) ? mtime_ns(st) : times.at(p));
        }
      }
      return out;
    };
  };
  for (const char* word : {"e", "note", "plan", "x", "1", "ote", "md", "txt"}) {
    const std::string text = std::string("kMDItemFSName == \"*") + word + "*\"cd";
    const CompiledQuery query(*parse_find_query(text));
    // The matches a search of the index sees, and one of the user's files.
    std::vector<std::string> matches, users_matches;
    std::vector<std::string> unused;
    for (const auto& p : paths) {
      if (query.check_name(p.substr(p.rfind('/') + 1), unused) != CompiledQuery::Verdict::match) continue;
      matches.push_back(p);
      users_matches.push_back(p);
    }
    for (const auto& p : on_disk_only) {
      if (query.check_name(p.substr(p.rfind('/') + 1), unused) == CompiledQuery::Verdict::match) {
        users_matches.push_back(p);
      }
    }
    const HitRanker ranker = HitRanker::for_query(query, UsersFiles());
    const HitRanker users_ranker = HitRanker::for_query(query, users.live);
    auto check = [&](const char* when) {
      for (size_t limit : {1, 7, 100, 301}) {
        EXPECT_EQ(search_name_index(*index, query, {}, limit),
                  rank_hits(matches, ranker, limit, times_now(UsersFiles())))
            << word << " " << limit << " " << when;
        EXPECT_EQ(search_name_index(*index, query, users, limit),
                  rank_hits(users_matches, users_ranker, limit, times_now(users.live)))
            << word << " " << limit << " " << when << ", the user's own first";
      }
    };
    check("as indexed");
    for (size_t newest : {size_t{150}, matches.size() / 2}) {
      std::vector<std::string> gone;
      for (const auto& p : rank_hits(matches, ranker, newest, times_now(UsersFiles()))) {
        if (!p.starts_with(home)) gone.push_back(p);
      }
      for (const auto& p : gone) ::unlink(p.c_str());
      check(newest == 150 ? "150 of the newest gone" : "the newest half gone");
      for (const auto& p : gone) t.file(p.substr(t.root().size() + 1), 0);
    }
  }
}

// Every value at every length it can take, read from the end of the bytes
// and from amid more; a varint that runs past ten bytes, or past the
// bytes, or over 64 bits, is refused. A time's varint reads the same up to
// 128 bits.
TEST(IndexReader, AVarintReadsTheSameAtEveryLength) {
  auto encode = [](auto v) {
    std::string out;
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
  };
  // Read back at its own width: alone, before another varint, amid more bytes.
  auto reads_back = [&](auto value) {
    const std::string alone = encode(value);
    for (const std::string& bytes : {alone, alone + std::string(9, '\x81'), alone + encode(5u)}) {
      index_internal::Reader in(bytes);
      decltype(value) read = 0;
      ASSERT_TRUE(in.varint(read)) << alone.size();
      EXPECT_EQ(read, value) << alone.size();
      EXPECT_EQ(in.at(), bytes.data() + alone.size()) << alone.size();
    }
  };
  auto refused = [](const std::string& bad, auto read) {
    index_internal::Reader in(bad);
    EXPECT_FALSE(in.varint(read)) << bad.size();
  };
  std::vector<uint64_t> values{0, std::numeric_limits<uint64_t>::max(), uint64_t{1} << 63};
  for (int bits = 7; bits < 64; bits += 7) {
    values.push_back((uint64_t{1} << bits) - 1);
    values.push_back(uint64_t{1} << bits);
    values.push_back((uint64_t{1} << bits) | 0x55);
  }
  for (uint64_t value : values) reads_back(value);
  // A zero written long is still zero.
  const std::string long_zero = std::string("\x80\x80\x80\x00", 4) + std::string(8, '\0');
  index_internal::Reader zero(long_zero);
  uint64_t read = 1;
  EXPECT_TRUE(zero.varint(read));
  EXPECT_EQ(read, 0u);
  for (const std::string& bad : {std::string(7, '\x80'), std::string(11, '\x80') + std::string(8, '\0'),
                                 std::string(9, '\xff') + std::string("\x02", 1) + std::string(8, '\0')}) {
    refused(bad, uint64_t{0});
  }

  std::vector<FileTimeBits> wide(values.begin(), values.end());
  wide.push_back(~FileTimeBits{0});
  for (int bits = 63; bits < 128; bits += 7) {
    wide.push_back((FileTimeBits{1} << bits) - 1);
    wide.push_back(FileTimeBits{1} << bits);
    wide.push_back((FileTimeBits{1} << bits) | 0x55);
  }
  for (FileTimeBits value : wide) reads_back(value);
  for (const std::string& bad : {std::string(18, '\x80'), std::string(20, '\x80') + std::string(1, '\0'),
                                 std::string(18, '\xff') + std::string("\x04", 1)}) {
    refused(bad, FileTimeBits{0});
  }
}

// Fresh for a minute after the build and never before it, judged without
// overflow wherever in its 64 bits the header puts the build.
TEST(IndexFreshness, AMinuteAfterTheBuildAndNeverBefore) {
  const int64_t now = 1'700'000'000;
  const struct {
    int64_t built_at;
    bool fresh;
  } cases[] = {{now, true},
               {now - kIndexFreshSeconds, true},
               {now - kIndexFreshSeconds - 1, false},
               {now + 1, false},
               {std::numeric_limits<int64_t>::min(), false},
               {std::numeric_limits<int64_t>::max(), false}};
  for (const auto& c : cases) EXPECT_EQ(index_is_fresh(c.built_at, now), c.fresh) << c.built_at;
}

// Collects what a walk finds.
class Collect : public HitSink {
 public:
  void hit(std::string_view path) override {
    std::lock_guard guard(lock_);
    paths.emplace_back(path);
  }
  std::vector<std::string> paths;

 private:
  std::mutex lock_;
};

TEST_F(NameIndexTest, EveryQueryFindsWhatAWalkFinds) {
  // Names whose folded form differs from their bytes, or is shorter or
  // longer, and words of every length.
  for (const char* name : {"Straße.txt", "ＦＵＬＬ width.txt", "ﬁle ligature", "naïve CAFÉ", "日本語のファイル.txt",
                           "e\xcc\x81"
                           "clair",
                           "x", "AB", "a\"b'c*d?e\\f", "bad-\xff-utf8"}) {
    t.file(std::string("odd/") + name, 1);
  }
  const std::string queries[] = {"strasse", "STRASSE", "full width", "file",   "naive cafe",  "ファイル",
                                 "eclair",  "x",       "ab",         "a\\\"b", "\\\\f",       "\xef\xbf\xbd",
                                 "résumé",  "e",       "plan",       ".",      "nothing here"};
  std::string bytes = build(1);
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);
  for (const std::string& word : queries) {
    const std::string text = "kMDItemFSName == \"*" + word + "*\"cd";
    auto query = parse_find_query(text);
    ASSERT_TRUE(query) << text;
    Collect walked;
    make_walk_backend()->run(*query, plan, walked);
    std::sort(walked.paths.begin(), walked.paths.end());
    auto hits = search_name_index(*index, CompiledQuery(*query), {}, 301);
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(hits, walked.paths) << word;
    EXPECT_EQ(hits.empty(), word == "nothing here") << word;
  }
}

TEST_F(NameIndexTest, HitsAreCheckedAgainstTheDisk) {
  // The live folder is the one the user works in.
  std::string bytes = build_before_changes();
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);

  std::filesystem::remove(t.path("notes/plan.txt"));
  t.file("notes/planner.txt", 1);
  t.file("notes/new folder/plan-c.txt", 1);
  t.file("notes/deep/zebra.txt", 1);
  const std::string r = t.root() + "/";
  // A word no indexed name holds is still found where the disk changed.
  EXPECT_EQ(search(*index, "zebra"), std::vector<std::string>{});
  EXPECT_EQ(search(*index, "zebra", IndexScope{std::nullopt, UsersFiles(t.root())}),
            std::vector<std::string>{r + "notes/deep/zebra.txt"});
  // Outside the live folder: what is gone is left out; new files wait for
  // the next index.
  EXPECT_EQ(search(*index, "plan"), (std::vector<std::string>{r + "notes/deep/more/PLAN-b.md", r + "notes/planets"}));
  // Inside it: changed folders are read from disk, new folders walked.
  EXPECT_EQ(search(*index, "plan", IndexScope{std::nullopt, UsersFiles(t.root())}),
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

// An index whose build time lies as far off as its 64 bits reach, either
// way, is still read: a folder of the user's own that changed since is
// listed from the disk.
TEST_F(NameIndexTest, ABuildTimeFarFromNowIsRead) {
  const std::string r = t.root() + "/";
  for (int64_t built_at : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(built_at);
    std::string bytes = build(built_at);
    auto index = NameIndex::parse(bytes);
    ASSERT_TRUE(index);
    t.file("notes/plan-new.txt", 1);
    const timespec changed[2] = {{built_at > 0 ? 1 : 2, 0}, {built_at > 0 ? 1 : 2, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.path("notes").c_str(), changed, 0), 0);
    EXPECT_EQ(search(*index, "plan", IndexScope{std::nullopt, UsersFiles(t.root())}),
              (std::vector<std::string>{r + "notes/deep/more/PLAN-b.md", r + "notes/plan-new.txt", r + "notes/plan.txt",
                                        r + "notes/planets"}));
    std::filesystem::remove(t.path("notes/plan-new.txt"));
  }
}

// Inside the live folder, only the user's own files are checked against
// the disk: a hidden folder that the index holds, however much it changed,
// is read as the index holds it until the next index. A folder new to the
// index, hidden or not, is walked from the changed folder that holds it.
TEST_F(NameIndexTest, TheLiveCheckLeavesHiddenFoldersToTheIndex) {
  // A hidden folder large enough to fill runs of its own, the last of
  // which goes on into the visible folders after it, and more runs after
  // those.
  for (int i = 0; i < 300; ++i) t.file("notes/.git/objects/" + std::to_string(i) + "/blob", 1);
  for (int i = 0; i < 300; ++i) t.file("work/" + std::to_string(i) + "/draft", 1);
  std::string bytes = build_before_changes();
  auto index = NameIndex::parse(bytes);
  ASSERT_TRUE(index);
  ASSERT_GT(index->run_count(), 8u);

  const struct {
    const char* file;
    bool found_at_once;
  } cases[] = {
      {"notes/deep/kestrel.txt", true},  // a folder after the hidden runs
      {"kestrel.txt", true},             // the home folder itself
      {"new/inner/kestrel.txt", true},   // new folders, walked
      {".local/share/kestrel.db", true},
      {"new/.cache/kestrel", true},
      {"notes/.git/objects/7/kestrel", false},  // inside a hidden folder
      {"notes/.git/new/kestrel", false},
  };
  std::vector<std::string> at_once, all;
  for (const auto& c : cases) {
    t.file(c.file, 1);
    (c.found_at_once ? at_once : all).push_back(t.path(c.file));
  }
  all.insert(all.end(), at_once.begin(), at_once.end());
  std::sort(at_once.begin(), at_once.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(search(*index, "kestrel", IndexScope{std::nullopt, UsersFiles(t.root())}), at_once);
  std::string fresh = build(static_cast<int64_t>(std::time(nullptr)));
  auto rebuilt = NameIndex::parse(fresh);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(search(*rebuilt, "kestrel", IndexScope{std::nullopt, UsersFiles(t.root())}), all);
}

TEST_F(NameIndexTest, DamagedOrForeignBytesAreRefused) {
  const std::string good = encode_name_index({IndexedFolder{"/r/a", 5, {{"xyz", false}, {"Ab", true}}}}, {"/r"}, 9);
  ASSERT_TRUE(NameIndex::parse(good));
  auto edit = [&](size_t at, std::string_view with) {
    std::string b = good;
    return b.replace(at, with.size(), with);
  };
  auto with_u64 = [&](size_t at, uint64_t v) {
    std::string w;
    put_le(w, v, 8);
    return edit(at, w);
  };
  const size_t folders_at = get_le(good, kFoldersAt);
  const size_t runs_at = get_le(good, kRunsAt);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another magic", edit(0, "XXNAMEIX")},
      {"the first version", edit(8, std::string("\x01", 1))},
      {"cut short", good.substr(0, runs_at + 4)},
      {"more folders than the bytes hold", with_u64(24, 1'000'000)},
      {"more names than the bytes hold", with_u64(32, 1'000'000)},
      {"more runs than the bytes hold", with_u64(40, 1'000'000)},
      {"more trigrams than the bytes hold", with_u64(48, 1'000'000)},
      {"the folders before the roots", with_u64(kFoldersAt, 10)},
      {"the folders after the runs", with_u64(kFoldersAt, runs_at + 1)},
      {"the runs past the end", with_u64(kRunsAt, good.size() + 1)},
      {"bytes between the roots and the folders", with_u64(kFoldersAt, folders_at + 1)},
      {"a root that is not a clean path", edit(folders_at - 2, "/.")},
  };
  for (const auto& c : cases) EXPECT_FALSE(NameIndex::parse(c.bytes)) << c.what;

  // Damage inside a run is found as the run is read: nothing from there on
  // is handed out, and what is handed out is sound.
  const size_t path_at = folders_at + 2;
  ASSERT_EQ(good.substr(path_at, 4), "/r/a");
  const std::vector<std::string> all{"/r/a/Ab/", "/r/a/xyz"};
  struct Read {
    const char* what;
    std::string bytes;
    std::vector<std::string> handed_out;
  } reads[] = {
      {"sound", good, all},
      {"a folder outside the roots", edit(path_at, "/s/a"), {}},
      {"a folder with a . component", edit(path_at, "/r/."), {}},
      {"a shared prefix at a run's start", edit(folders_at, std::string("\x01", 1)), {}},
      {"a huge varint", edit(folders_at + 1, std::string("\xff", 1)), {}},
      {"a length beyond the run", edit(folders_at + 1, std::string("\x7f", 1)), {}},
      {"a name that is not one path component", edit(path_at + 9, "/"), {"/r/a/Ab/"}},
      {"a run that starts past the folders", with_u64(runs_at, 1000), {}},
  };
  for (const auto& r : reads) {
    auto index = NameIndex::parse(r.bytes);
    ASSERT_TRUE(index) << r.what;
    auto handed_out = read_all(*index);
    std::sort(handed_out.begin(), handed_out.end());
    EXPECT_EQ(handed_out, r.handed_out) << r.what;
  }
  // A folder after the first in its run is checked past the bytes it
  // shares with the one before: what it adds must be sound too.
  const std::string two = encode_name_index(
      {IndexedFolder{"/r/a", 5, {{"xyz", false}}}, IndexedFolder{"/r/a/bc", 5, {{"q", false}}}}, {"/r"}, 9);
  const size_t second_at = two.find("/bc");
  ASSERT_NE(second_at, std::string::npos);
  for (const auto& [suffix, handed_out] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"/bc", {"/r/a/bc/q", "/r/a/xyz"}},
           {"/..", {"/r/a/xyz"}},
           {"//c", {"/r/a/xyz"}},
           {"/b/", {"/r/a/xyz"}},
           {"b/.", {"/r/a/xyz"}},
           {"/.c", {"/r/a/.c/q", "/r/a/xyz"}},
       }) {
    std::string bytes = two;
    bytes.replace(second_at, suffix.size(), suffix);
    auto index = NameIndex::parse(bytes);
    ASSERT_TRUE(index) << suffix;
    auto all = read_all(*index);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, handed_out) << suffix;
  }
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
      out << index_header(claimed, body.size()) << body;
    }
    ::chmod(path.c_str(), 0600);
    EXPECT_TRUE(
        holds_within(256u << 20, [&] { return MappedIndex::open(path).outcome() == MappedIndex::Outcome::broken; }))
        << claimed << " roots claimed";
  }
}

// A file of this user's, sparse (it costs nothing on disk), with a header
// whose counts its size can hold, is refused when they are more names or
// folders than a machine's disks hold, or more runs than its names and
// folders close: a query of two letters would hold every run it claims. The
// counts of a machine with a hundred million names are taken.
TEST_F(NameIndexTest, ASparseFileWithCountsNoMachineHoldsIsRefused) {
  const std::string good = build(1);
  const uint64_t folders_at = get_le(good, kFoldersAt);
  const uint64_t runs_at = get_le(good, kRunsAt);
  const std::string path = t.path("names.idx");
  // The good index with `header` written over its own, made `size` bytes.
  auto forge = [&](uint64_t size, std::vector<std::pair<size_t, uint64_t>> header) {
    std::string bytes = good;
    for (const auto& [at, v] : header) {
      std::string le;
      put_le(le, v, 8);
      bytes.replace(at, 8, le);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), 0600);
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
  };
  constexpr size_t kFolders = 24, kNames = 32, kRuns = 40, kTrigrams = 48;
  constexpr uint64_t kGiB = uint64_t{1} << 30, kTiB = uint64_t{1} << 40;
  const uint64_t machine_names = 100'000'000, machine_folders = 10'000'000;
  const uint64_t machine_runs = machine_names / kRunNames + machine_folders / kRunFolders + 1;
  // A name takes three bytes at the least (its head, a byte and its time).
  const uint64_t machine_size = folders_at + 3 * machine_names + 8 * machine_runs;
  const struct {
    const char* what;
    uint64_t size;
    std::vector<std::pair<size_t, uint64_t>> header;
    bool taken;
  } cases[] = {
      {"2 GiB of runs", 2 * kGiB, {{kRuns, (2 * kGiB - runs_at) / 8}, {kTrigrams, 0}}, false},
      {"1 TiB of runs", kTiB, {{kRuns, (kTiB - runs_at) / 8}, {kTrigrams, 0}}, false},
      {"1 TiB of names",
       kTiB,
       {{kNames, (kTiB - 8 - folders_at) / 3}, {kRunsAt, kTiB - 8}, {kRuns, 1}, {kTrigrams, 0}},
       false},
      {"1 TiB of folders",
       kTiB,
       {{kFolders, (kTiB - 8 - folders_at) / 5}, {kRunsAt, kTiB - 8}, {kRuns, 1}, {kTrigrams, 0}},
       false},
      {"a machine's names",
       machine_size,
       {{kFolders, machine_folders},
        {kNames, machine_names},
        {kRunsAt, machine_size - 8 * machine_runs},
        {kRuns, machine_runs},
        {kTrigrams, 0}},
       true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(forge(c.size, c.header)) << c.what;
    auto mapped = MappedIndex::open(path);
    EXPECT_EQ(mapped.outcome(), c.taken ? MappedIndex::Outcome::ok : MappedIndex::Outcome::broken) << c.what;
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
