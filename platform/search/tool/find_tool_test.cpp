// The built tidewell-find, run as the search job runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/atomic_file.h"
#include "platform/disk/testing/temp_tree.h"
#include "platform/search/tool/testing/empty_cache.h"
#include "platform/search/tool/testing/indexed_folder.h"
#include "platform/search/tool/index_search.h"
#include "platform/search/tool/name_index.h"
#include "platform/search/search_tool.h"
#if TIDEWELL_FIND_OFFICE
#include "platform/office/testing/zip_builder.h"
#endif
#include "platform/process/process.h"

namespace tw {
namespace {

using tw::testing::TempTree;
using find::SearchPlan;

const std::string kTool = TIDEWELL_FIND_BUILT;

void write(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct ToolOutput {
  std::vector<std::string> records;  // split at NUL; the last must end with one
  bool last_ended = true;
  int code = -1;
  bool signalled = false;
  std::string err;  // shown when a case fails: a sanitizer's report lands here
};

ToolOutput run_tool(std::vector<std::string> args) {
  auto r = run_process({.program = kTool, .args = std::move(args)});
  ToolOutput out;
  if (!r.ok()) return out;
  out.code = r->exit.code;
  out.signalled = r->exit.signalled;
  out.err = r->err;
  size_t pos = 0;
  while (pos < r->out.size()) {
    size_t nul = r->out.find('\0', pos);
    if (nul == std::string::npos) {
      out.last_ended = false;
      out.records.push_back(r->out.substr(pos));
      break;
    }
    out.records.push_back(r->out.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return out;
}

std::set<std::string> found(const TempTree& t, const std::string& query) {
  auto out = run_tool({"-onlyin", t.root(), "-0", query});
  EXPECT_EQ(out.code, 0) << query << "\n" << out.err;
  EXPECT_TRUE(out.last_ended) << query;
  std::set<std::string> rel;
  for (const auto& p : out.records) {
    EXPECT_EQ(p.rfind(t.root() + "/", 0), 0u) << p;
    EXPECT_TRUE(rel.insert(p.substr(t.root().size() + 1)).second) << "twice: " << p;
  }
  return rel;
}

std::string name_clause(const std::string& w) { return "kMDItemFSName == \"*" + w + "*\"cd"; }
std::string either_clause(const std::string& w) {
  return "(" + name_clause(w) + " || kMDItemTextContent == \"" + w + "*\"cdw)";
}

// Sets a file's modification time (seconds since 1970).
void set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The tool's hits as it writes them, in its order, relative to the tree.
std::vector<std::string> in_order(const TempTree& t, const std::string& query) {
  auto out = run_tool({"-onlyin", t.root(), "-0", query});
  EXPECT_EQ(out.code, 0) << out.err;
  std::vector<std::string> rel;
  for (const auto& p : out.records) rel.push_back(p.substr(std::min(p.size(), t.root().size() + 1)));
  return rel;
}

class FindTool : public ::testing::Test {
 protected:
  void SetUp() override {
    t.dir("Resumes");
    write(t.path("Résumé 2024.pdf"), "%PDF");
    write(t.path("docs/resume.txt"), "plain");
    write(t.path("docs/meeting notes.md"), "Quarterly RÉSUMÉ review\nbudget for 2025\n");
    write(t.path("docs/deep/er/x_resume_y"), "");
    write(t.path(".hidden/.resume"), "");
    write(t.path("Straße.txt"), "");
    write(t.path("data/blob.bin"), std::string("resume\0budget", 13));
    t.symlink(t.path("docs"), "link-to-resume-docs");
    t.dir("office");
    write(t.path("odd/a\"b'c*d?e\\f.txt"), "");
  }
  TempTree t{tw::testing::indexed_temp_folder()};
};

TEST_F(FindTool, NamesMatchIgnoringCaseAndDiacritics) {
  EXPECT_EQ(found(t, name_clause("resume")),
            (std::set<std::string>{"Resumes", "Résumé 2024.pdf", "docs/resume.txt", "docs/deep/er/x_resume_y",
                                   ".hidden/.resume", "link-to-resume-docs"}));
  EXPECT_EQ(found(t, name_clause("RÉSUMÉ") + " && " + name_clause("2024")),
            (std::set<std::string>{"Résumé 2024.pdf"}));
  EXPECT_EQ(found(t, name_clause("strasse")), (std::set<std::string>{"Straße.txt"}));
  EXPECT_EQ(found(t, name_clause(R"(a\"b\'c\*d\?e\\f)")), (std::set<std::string>{"odd/a\"b'c*d?e\\f.txt"}));
  EXPECT_EQ(found(t, name_clause("nothing-like-this")), (std::set<std::string>{}));
}

// Cases that place an index of their own in a cache folder of their own.
class FindToolIndex : public FindTool {
 protected:
  void SetUp() override {
    FindTool::SetUp();
    own_cache = ::getenv("XDG_CACHE_HOME");
    own_home = ::getenv("HOME");
    ::setenv("XDG_CACHE_HOME", cache.root().c_str(), 1);
    index_path = cache.path("tidewell/names.idx");
    std::filesystem::create_directories(cache.path("tidewell"));
  }
  void TearDown() override {
    ::setenv("XDG_CACHE_HOME", own_cache.c_str(), 1);
    ::setenv("HOME", own_home.c_str(), 1);
  }

  TempTree cache;
  std::string index_path;
  std::string own_cache, own_home;
};

TEST_F(FindToolIndex, AnIndexOfEveryDiskAnswersNameQueries) {
  auto mounts = parse_mountinfo(*read_file("/proc/self/mountinfo"));
  auto all = find::plan_search(mounts, std::nullopt, std::nullopt);
  if (!tw::testing::index_reaches(t.root())) GTEST_SKIP() << "the temporary folder is not indexed";
  // The index knows one of the tree's matches, and one that is gone; the
  // home folder, checked against the disk, is elsewhere.
  find::IndexedFolder root{t.root(), 0, {{"Résumé 2024.pdf", false}, {"gone-resume", false}}};
  std::string bytes = find::encode_name_index({root}, all.roots, static_cast<int64_t>(std::time(nullptr)));
  ASSERT_TRUE(write_file_atomic(index_path, bytes, "tmp").ok());
  ::chmod(index_path.c_str(), 0600);
  ::setenv("HOME", cache.root().c_str(), 1);
  EXPECT_EQ(found(t, name_clause("resume")), (std::set<std::string>{"Résumé 2024.pdf"}));
  // Content queries are walked.
  EXPECT_EQ(found(t, either_clause("review")), (std::set<std::string>{"docs/meeting notes.md"}));
}

TEST_F(FindToolIndex, ABrokenOrForeignIndexFallsBackToTheWalk) {
  const std::set<std::string> walked{"Resumes",          "Résumé 2024.pdf", "docs/resume.txt", "docs/deep/er/x_resume_y",
                                     ".hidden/.resume", "link-to-resume-docs"};
  for (std::string bytes : {std::string("TWNAMEIX"), std::string(64, '\xff'), std::string()}) {
    write(index_path, bytes);
    EXPECT_EQ(found(t, name_clause("resume")), walked);
    EXPECT_TRUE(std::filesystem::exists(index_path)) << "a search of one folder rebuilds nothing";
  }
  std::filesystem::remove(index_path);
  std::filesystem::create_directory(index_path);
  EXPECT_EQ(found(t, name_clause("resume")), walked);
}

// The tool's own index of every disk, holding only what `plan` walks now:
// as a real one would, taken `age` seconds ago (0: now).
bool place_index(const std::string& index_path, const SearchPlan& plan, int64_t built_at) {
  auto mounts = parse_mountinfo(*read_file("/proc/self/mountinfo"));
  auto all = find::plan_search(mounts, std::nullopt, std::nullopt);
  if (!tw::testing::index_reaches(plan.roots.front())) return false;
  std::string bytes = find::encode_name_index(find::collect_index_folders(plan), all.roots, built_at);
  EXPECT_TRUE(write_file_atomic(index_path, bytes, "tmp").ok());
  ::chmod(index_path.c_str(), 0600);
  return true;
}

// Waits until the clock has left the second in which the tree was last
// changed, so that an index taken now is newer than every folder's ctime.
int64_t next_second() {
  const auto start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return static_cast<int64_t>(std::time(nullptr));
}

// An index of every disk made sparse, to 2 GiB and to 1 TiB, with a run
// count to match: it is refused as a damaged one is, so a query of two
// letters (which every run may answer) walks the folder and finds what is
// on disk now, which the index does not hold.
TEST_F(FindToolIndex, ASparseIndexIsRefusedAndTheFolderWalked) {
  // A limit on the address space would refuse the mapping before its header
  // is read, and hide what the header costs.
  rlimit space{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &space), 0);
  if (space.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the tool would run with its address space limited";
  ::setenv("HOME", cache.root().c_str(), 1);
  if (!place_index(index_path, SearchPlan{{t.root()}, {}}, static_cast<int64_t>(std::time(nullptr)))) {
    GTEST_SKIP() << "the temporary folder is not indexed";
  }
  // Not in the index: found only by the walk.
  write(t.path("docs/quiz zq.txt"), "");
  const std::string bytes = *read_file(index_path);
  uint64_t runs_at = 0;
  for (int i = 0; i < 8; ++i) runs_at |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[64 + i])) << (8 * i);
  for (uint64_t size : {uint64_t{2} << 30, uint64_t{1} << 40}) {
    SCOPED_TRACE(size);
    std::string header = bytes.substr(0, 64);
    for (auto [at, v] : {std::pair<size_t, uint64_t>{40, (size - runs_at) / 8}, {48, 0}}) {
      for (int i = 0; i < 8; ++i) header[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
    {
      std::fstream out(index_path, std::ios::binary | std::ios::in | std::ios::out);
      out.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    ASSERT_EQ(::truncate(index_path.c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(found(t, name_clause("zq")), (std::set<std::string>{"docs/quiz zq.txt"}));
  }
}

TEST_F(FindToolIndex, HitsFromTheIndexAreRankedToo) {
  ::setenv("HOME", t.path("docs").c_str(), 1);
  if (!place_index(index_path, SearchPlan{{t.root()}, {}}, static_cast<int64_t>(std::time(nullptr)))) {
    GTEST_SKIP() << "the temporary folder is not indexed";
  }
  const auto first = in_order(t, name_clause("resume"));
  EXPECT_EQ(first.front(), "docs/resume.txt");
  for (int run = 0; run < 10; ++run) EXPECT_EQ(in_order(t, name_clause("resume")), first);
}

// Matches from the index rank by the times it holds: a file changed since
// keeps its place until the next index, as a new file waits for it, but
// among the user's own files, checked against the disk, it moves at once.
TEST_F(FindToolIndex, AFileChangedSinceTheIndexRanksAtOnceOnlyAmongTheUsersOwn) {
  ::setenv("HOME", t.path("home").c_str(), 1);
  const int64_t base = 1'600'000'000;
  const std::vector<std::pair<std::string, int64_t>> files{{"home/kestrel-a.txt", base},
                                                           {"home/kestrel-b.txt", base + 1},
                                                           {"elsewhere/kestrel-a.txt", base},
                                                           {"elsewhere/kestrel-b.txt", base + 1}};
  for (const auto& [rel, when] : files) {
    write(t.path(rel), "");
    set_mtime(t.path(rel), when);
  }
  if (!place_index(index_path, SearchPlan{{t.root()}, {}}, static_cast<int64_t>(std::time(nullptr)))) {
    GTEST_SKIP() << "the temporary folder is not indexed";
  }
  EXPECT_EQ(in_order(t, name_clause("kestrel")),
            (std::vector<std::string>{"home/kestrel-b.txt", "home/kestrel-a.txt", "elsewhere/kestrel-b.txt",
                                      "elsewhere/kestrel-a.txt"}));
  set_mtime(t.path("home/kestrel-a.txt"), base + 2);
  set_mtime(t.path("elsewhere/kestrel-a.txt"), base + 2);
  EXPECT_EQ(in_order(t, name_clause("kestrel")),
            (std::vector<std::string>{"home/kestrel-a.txt", "home/kestrel-b.txt", "elsewhere/kestrel-b.txt",
                                      "elsewhere/kestrel-a.txt"}));
  ASSERT_TRUE(place_index(index_path, SearchPlan{{t.root()}, {}}, static_cast<int64_t>(std::time(nullptr))));
  EXPECT_EQ(in_order(t, name_clause("kestrel")),
            (std::vector<std::string>{"home/kestrel-a.txt", "home/kestrel-b.txt", "elsewhere/kestrel-a.txt",
                                      "elsewhere/kestrel-b.txt"}))
      << "the next index sees the new time";
}

// The first second of a year, in seconds since 1970.
int64_t start_of(int year) {
  const std::chrono::sys_days day = std::chrono::year{year} / 1 / 1;
  return std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
}

// Files dated on either side of April 2262, where nanoseconds since 1970
// outgrow 64 bits, and before 1970, their names in the reverse order of
// their times: newest first, whether walked, read from the index, or read
// from the disk as the user's own.
TEST_F(FindToolIndex, TimesFarFromNowRankInTheirOrder) {
  std::vector<std::string> newest_first;
  for (int year : {2300, 2263, 2262, 2261, 2100, 2026, 1950, 1902}) {
    const std::string rel = "far/kfut-" + std::to_string(year);
    write(t.path(rel), "");
    set_mtime(t.path(rel), start_of(year));
    newest_first.push_back(rel);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(t.path(newest_first.front()).c_str(), &st), 0);
  if (st.st_mtim.tv_sec != start_of(2300)) GTEST_SKIP() << "the temporary folder's file system keeps no such times";

  EXPECT_EQ(in_order(t, name_clause("kfut")), newest_first) << "walked";
  ::setenv("HOME", cache.root().c_str(), 1);
  if (!place_index(index_path, SearchPlan{{t.root()}, {}}, static_cast<int64_t>(std::time(nullptr)))) {
    GTEST_SKIP() << "the temporary folder is not indexed";
  }
  EXPECT_EQ(in_order(t, name_clause("kfut")), newest_first) << "by the index's times";
  ::setenv("HOME", t.root().c_str(), 1);
  EXPECT_EQ(in_order(t, name_clause("kfut")), newest_first) << "by the disk's times";
}

// A folder of the home folder renamed: the files in its subfolders are
// found at once at the new path (their own folders did not change).
TEST_F(FindToolIndex, ARenamedFolderIsFoundAtOnce) {
  write(t.path("home/Projects/client/drafts/quill-draft.txt"), "");
  ::setenv("HOME", t.path("home").c_str(), 1);
  if (!place_index(index_path, SearchPlan{{t.root()}, {}}, next_second())) {
    GTEST_SKIP() << "the temporary folder is not indexed";
  }
  EXPECT_EQ(found(t, name_clause("quill")), (std::set<std::string>{"home/Projects/client/drafts/quill-draft.txt"}));
  std::filesystem::rename(t.path("home/Projects"), t.path("home/Work"));
  EXPECT_EQ(found(t, name_clause("quill")), (std::set<std::string>{"home/Work/client/drafts/quill-draft.txt"}));
  // And so is a folder moved in from outside the home folder.
  write(t.path("office/inbox/deep/quill-memo.txt"), "");
  std::filesystem::rename(t.path("office"), t.path("home/office"));
  EXPECT_EQ(found(t, name_clause("quill")), (std::set<std::string>{"home/Work/client/drafts/quill-draft.txt",
                                                                   "home/office/inbox/deep/quill-memo.txt"}));
}

// "-refresh" rebuilds an index older than a minute, and leaves a fresh one
// alone: a file made outside the home folder is then found.
TEST_F(FindToolIndex, ARefreshRebuildsAnOldIndexOnly) {
  ::setenv("HOME", t.path("home").c_str(), 1);
  t.dir("home");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (!place_index(index_path, SearchPlan{{t.root()}, {}}, now)) GTEST_SKIP() << "the temporary folder is not indexed";
  write(t.path("outside/kestrel-new.txt"), "");
  auto inode = [&] {
    struct stat st {};
    ::stat(index_path.c_str(), &st);
    return st.st_ino;
  };
  const auto fresh = inode();
  EXPECT_EQ(run_tool({"-refresh"}).code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(inode(), fresh) << "a fresh index is left as it is";

  ASSERT_TRUE(place_index(index_path, SearchPlan{{t.root()}, {}}, now - 120));
  set_mtime(index_path, now - 120);  // written as it was built
  const auto old = inode();
  refresh_search_index(kTool);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (inode() == old && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(inode(), old) << "the old index was not rebuilt";
  EXPECT_EQ(found(t, name_clause("kestrel")), (std::set<std::string>{"outside/kestrel-new.txt"}));
}

TEST_F(FindTool, ContentClausesReadTheText) {
  // "review" only in the text; "meeting" in the name; a word's start only.
  EXPECT_EQ(found(t, either_clause("review")), (std::set<std::string>{"docs/meeting notes.md"}));
  EXPECT_EQ(found(t, either_clause("resume") + " && " + either_clause("budg")),
            (std::set<std::string>{"docs/meeting notes.md"}));
  EXPECT_EQ(found(t, either_clause("eview")), (std::set<std::string>{}));
  // The link is not followed and the binary file is not text.
  EXPECT_EQ(found(t, either_clause("budget")), (std::set<std::string>{"docs/meeting notes.md"}));
}

#if TIDEWELL_FIND_OFFICE
TEST_F(FindTool, ContentOfWordExcelAndPowerPointFiles) {
  const std::string fixtures = TIDEWELL_OFFICE_FIXTURES;
  for (const char* name : {"words.docx", "book.xlsx", "deck.pptx"}) {
    std::filesystem::copy_file(fixtures + "/" + name, t.path(std::string("office/") + name));
  }
  EXPECT_EQ(found(t, either_clause("sales") + " && " + either_clause("naive")),
            (std::set<std::string>{"office/words.docx"}));
  EXPECT_EQ(found(t, either_clause("pear")), (std::set<std::string>{"office/book.xlsx"}));
  EXPECT_EQ(found(t, either_clause("thanks")), (std::set<std::string>{"office/deck.pptx"}));
  EXPECT_EQ(found(t, either_clause("ales")), (std::set<std::string>{}));
}

// A workbook with `sheets` sheets of `rows` rows each; the cell in column
// `column` (0 for A) of the last row of the last sheet holds `word`.
std::string workbook_with(int sheets, int rows, int column, const std::string& word) {
  testing::ZipBuilder b;
  std::string wb = R"(<workbook xmlns:r="r"><sheets>)";
  std::string rels = "<Relationships>";
  for (int s = 1; s <= sheets; ++s) {
    std::string n = std::to_string(s);
    wb += "<sheet name=\"S" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/s" + n + ".xml\"/>";
    std::string data;
    for (int r = 1; r <= rows; ++r) {
      bool last = s == sheets && r == rows;
      std::string col;
      for (int c = last ? column : 0;; c = c / 26 - 1) {
        col.insert(col.begin(), static_cast<char>('A' + c % 26));
        if (c < 26) break;
      }
      data += "<row r=\"" + std::to_string(r) + "\"><c r=\"" + col + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" +
              (last ? word : "filler") + "</t></is></c></row>";
    }
    b.add("xl/worksheets/s" + n + ".xml", "<worksheet><sheetData>" + data + "</sheetData></worksheet>");
  }
  b.add("xl/workbook.xml", wb + "</sheets></workbook>");
  b.add("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  return b.build();
}

// Searching is not previewing: text beyond the preview's 200 rows, 12 sheets
// and column AD is still searched.
TEST_F(FindTool, OfficeTextBeyondThePreviewsLimits) {
  write(t.path("office/rows.xlsx"), workbook_with(1, 500, 0, "rowword"));
  write(t.path("office/sheets.xlsx"), workbook_with(13, 1, 0, "sheetword"));
  write(t.path("office/column.xlsx"), workbook_with(1, 1, 30, "columnword"));  // AE
  EXPECT_EQ(found(t, either_clause("rowword")), (std::set<std::string>{"office/rows.xlsx"}));
  EXPECT_EQ(found(t, either_clause("sheetword")), (std::set<std::string>{"office/sheets.xlsx"}));
  EXPECT_EQ(found(t, either_clause("columnword")), (std::set<std::string>{"office/column.xlsx"}));
}
#endif

// The folder asked for may be reached through a link, spelt with a trailing
// "/" or not: it is searched where it really is, and hits are spelt from
// there. Links inside it are still not followed.
TEST_F(FindTool, AFolderReachedThroughALinkIsSearchedWhereItIs) {
  const auto want = found(t, name_clause("resume"));
  TempTree links;
  links.symlink(t.root(), "home");
  for (std::string root : {links.path("home"), links.path("home") + "/", links.path("home") + "//"}) {
    auto out = run_tool({"-onlyin", root, "-0", name_clause("resume")});
    EXPECT_EQ(out.code, 0) << root << "\n" << out.err;
    std::set<std::string> rel;
    for (const auto& p : out.records) {
      ASSERT_EQ(p.rfind(t.root() + "/", 0), 0u) << p;
      rel.insert(p.substr(t.root().size() + 1));
    }
    EXPECT_EQ(rel, want) << root;
  }
}

// A home folder inside the tree, and matches in and out of it: more of
// them outside, and newer, than a search shows.
class RankedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    own_home = ::getenv("HOME");
    ::setenv("HOME", t.path("home").c_str(), 1);
    const int64_t day = 86400, base = 1'600'000'000;
    for (const auto& [rel, age] : std::vector<std::pair<std::string, int64_t>>{
             {"home/report", 9},                       // exact
             {"home/Documents/report-2024.txt", 1},    // starts, newer
             {"home/Documents/Report-2023.txt", 2},    // starts, older
             {"home/notes/annual report.md", 3},       // a word
             {"home/notes/myreport.txt", 4},           // inside
             {"home/.cache/report", 0},                // hidden: not the user's own
             {"home/.report-settings", 0},             //
             {"elsewhere/report", 5},                  // the rest: exact
             {"elsewhere/report.log", 0},              // starts
         }) {
      write(t.path(rel), "");
      set_mtime(t.path(rel), base - age * day);
    }
    for (int i = 0; i < 400; ++i) {
      std::string rel = "elsewhere/many/report-" + std::to_string(i) + ".txt";
      write(t.path(rel), "");
      set_mtime(t.path(rel), base + i);
    }
  }
  void TearDown() override { ::setenv("HOME", own_home.c_str(), 1); }

  TempTree t;
  std::string own_home;
};

// A broad query once gave 301 hits from elsewhere and none of the home
// folder's, a different set each time.
TEST_F(RankedTool, TheUsersOwnFilesComeFirstInTheSameOrderEveryTime) {
  const auto first = in_order(t, name_clause("report"));
  ASSERT_EQ(first.size(), 301u);
  const std::vector<std::string> own{"home/report", "home/Documents/report-2024.txt", "home/Documents/Report-2023.txt",
                                     "home/notes/annual report.md", "home/notes/myreport.txt"};
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 5), own);
  // Then the rest: the exact name, then the names that start with the
  // word, newest first.
  EXPECT_EQ(first[5], "home/.cache/report");
  EXPECT_EQ(first[6], "elsewhere/report");
  EXPECT_EQ(first[7], "elsewhere/many/report-399.txt");
  EXPECT_EQ(first[300], "elsewhere/many/report-106.txt");
  for (int run = 0; run < 10; ++run) EXPECT_EQ(in_order(t, name_clause("report")), first) << "run " << run;
}

TEST(FindToolCommandLine, BadQueriesAndArgumentsPrintNothing) {
  TempTree t;
  write(t.path("a.txt"), "");
  const std::vector<std::vector<std::string>> cases = {
      {"-0", "a"},
      {"-onlyin", t.root(), "-0", "kMDItemFSName == \"*a*\"cd &&"},
      {"-onlyin", "relative", "-0", name_clause("a")},
      {"-onlyin", t.root(), name_clause("a")},
      {},
  };
  for (const auto& args : cases) {
    auto out = run_tool(args);
    EXPECT_EQ(out.code, 2) << out.err;
    EXPECT_FALSE(out.signalled);
    EXPECT_TRUE(out.records.empty());
  }
  auto missing = run_tool({"-onlyin", t.path("missing"), "-0", name_clause("a")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.records.empty());
}

// A reader that goes away while hits are still coming: the tool ends by
// itself, quietly, instead of dying of SIGPIPE or writing anywhere else.
TEST(FindToolCommandLine, AClosedOutputEndsTheToolQuietly) {
  TempTree t;
  for (int i = 0; i < 3000; ++i) t.file("many/match-" + std::to_string(i), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  posix_spawn_file_actions_addclose(&actions, p[0]);
  std::string query = name_clause("match");
  std::vector<char*> argv = {const_cast<char*>(kTool.c_str()), const_cast<char*>("-onlyin"),
                             const_cast<char*>(t.root().c_str()), const_cast<char*>("-0"), query.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);
  char first[16];
  ASSERT_GT(::read(p[0], first, sizeof first), 0);  // it has begun to print
  ::close(p[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tw
