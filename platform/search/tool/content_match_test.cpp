#include "platform/search/tool/content_match.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/disk/testing/temp_tree.h"
#include "platform/search/tool/text_fold.h"

namespace tw::find {
namespace {

using tw::testing::TempTree;

std::vector<std::string> folded(std::initializer_list<const char*> words) {
  std::vector<std::string> out;
  for (auto* w : words) out.push_back(fold_text(w));
  return out;
}

// The answer must not depend on where the text is cut into pieces, even
// inside a UTF-8 sequence or a word.
TEST(ContentMatch, PiecesOfAnySizeGiveTheSameAnswer) {
  const std::string text = "Première réunion: le CAFÉ über alles, naïve straße";
  struct Case {
    std::vector<std::string> words;
    bool found;
  };
  const Case cases[] = {
      {folded({"premiere"}), true},  // at the very start of the text
      {folded({"cafe", "uber"}), true},
      {folded({"strasse"}), true},
      {folded({"naive", "reunion"}), true},
      {folded({"afe"}), false},      // inside a word
      {folded({"cafe", "absent"}), false},
  };
  for (const auto& c : cases) {
    for (size_t piece = 1; piece <= text.size(); ++piece) {
      ContentMatcher m(c.words);
      bool done = false;
      for (size_t at = 0; at < text.size() && !done; at += piece) done = m.feed(text.substr(at, piece));
      EXPECT_EQ(done || m.finish(), c.found) << "piece " << piece << " word " << c.words[0];
    }
  }
}

void write(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

TEST(ContentMatch, ReadsTextFilesOnly) {
  TempTree t;
  write(t.path("notes.txt"), "Quarterly review of the budget\n");
  std::string binary("budget", 6);
  binary += std::string("\0\x01\x02", 3) + " budget";
  write(t.path("data.bin"), binary);
  // The NUL lies beyond the first 8 KiB: the file still counts as text.
  write(t.path("late.log"), std::string(9000, 'x') + " budget" + std::string(1, '\0'));
  t.symlink(t.path("notes.txt"), "link.txt");
  ASSERT_EQ(::mkfifo(t.path("pipe.txt").c_str(), 0600), 0);

  auto words = folded({"budget"});
  EXPECT_TRUE(file_has_words(t.path("notes.txt"), words));
  EXPECT_TRUE(file_has_words(t.path("late.log"), words));
  EXPECT_FALSE(file_has_words(t.path("data.bin"), words));
  EXPECT_FALSE(file_has_words(t.path("link.txt"), words));  // links are not followed
  EXPECT_FALSE(file_has_words(t.path("pipe.txt"), words));  // and a FIFO never blocks the search
  EXPECT_FALSE(file_has_words(t.path("missing.txt"), words));
  EXPECT_FALSE(file_has_words(t.path("notes.txt"), folded({"budget", "annual"})));
}

TEST(ContentMatch, OfficeDocumentsByExtension) {
  EXPECT_TRUE(is_office_document("/a/Plan.DOCX"));
  EXPECT_TRUE(is_office_document("/a/sheet.xlsm"));
  EXPECT_TRUE(is_office_document("deck.pptx"));
  EXPECT_FALSE(is_office_document("/a/docx"));
  EXPECT_FALSE(is_office_document("/a.docx/readme"));
  EXPECT_FALSE(is_office_document("/a/notes.doc"));
}

}  // namespace
}  // namespace tw::find
