// The built tidewell-find, run as the search job runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/atomic_file.h"
#include "platform/disk/testing/temp_tree.h"
#include "platform/search/tool/testing/empty_cache.h"
#include "platform/search/tool/index_search.h"
#include "platform/search/tool/name_index.h"
#if TIDEWELL_FIND_OFFICE
#include "platform/office/testing/zip_builder.h"
#endif
#include "platform/process/process.h"

namespace tw {
namespace {

using tw::testing::TempTree;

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
  TempTree t;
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
  {
    auto probe = find::NameIndex::parse(find::encode_name_index({}, all.roots, 0));
    if (!probe || !find::index_covers(*probe, mounts, t.root())) GTEST_SKIP() << "the temporary folder is not indexed";
  }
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
