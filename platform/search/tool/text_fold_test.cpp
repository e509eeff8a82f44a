/*
 * Checks fold_text and has_word_prefix against tables of inputs and expected results, with the
 * word cases handing their strings to has_word_prefix directly, without folding them first.
 */
#include "platform/search/tool/text_fold.h"

#include <gtest/gtest.h>

namespace tw::find {
namespace {

TEST(TextFold, CaseDiacriticsAndWidthAreIgnored) {
  struct Case {
    std::string in, out;
  };
  // The literal holding \xff is split before "b" because a hex escape takes in every hex digit
  // that follows it, and b is one.
  const Case cases[] = {
      {"Report.PDF", "report.pdf"},
      {"Résumé", "resume"},
      {"Re\xCC\x81sume\xCC\x81", "resume"},                     // decomposed accents
      {"Straße", "strasse"},
      {"ＲＥＳＵＭＥ", "resume"},                                  // full width
      {"ﬁle", "file"},                                          // ligature
      {"ΣΊΣΥΦΟΣ", "σισυφοσ"},
      {"ÅNGSTRÖM", "angstrom"},
      {"Ærø", "ærø"},                                           // letters of their own, not accents
      {"が", "が"},                                              // kana voicing stays
      {"ガ", "ガ"},
      {"한국", "한국"},                                           // syllables stay whole
      {"Über-Größe 12", "uber-grosse 12"},
      {std::string("a\xff" "b"), "a\xEF\xBF\xBD" "b"},           // not UTF-8
      {"", ""},
  };
  // EXPECT_EQ lets the loop go on after a failure, so the input is printed to tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(fold_text(c.in), c.out) << c.in;
}

TEST(TextFold, WordStarts) {
  struct Case {
    std::string text, word;
    bool found;
  };
  // In "x worx world" the first candidate agrees for "wor" and then differs, so the search has to
  // go on to a later word start.
  const Case cases[] = {
      {"hello world", "wor", true},
      {"helloworld", "wor", false},
      {"world", "world", true},
      {"a-world", "world", true},
      {"foo_bar", "bar", false},       // "_" joins words
      {"foo.bar", "bar", true},
      {"foo.bar", "foo.b", true},
      {"2024report", "report", false},
      {"x worx world", "world", true},  // the second place counts
      {"东京都", "京都", true},           // no spaces between words
      {"私は東京に", "東京", true},
      {"café", "caf", true},
      {"", "a", false},
      {"anything", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_word_prefix(c.text, c.word, 0), c.found) << c.text << " / " << c.word;
  }
  // From 1 only "orld" is left, so the match at 0 must not be reported.
  EXPECT_FALSE(has_word_prefix("world", "world", 1));
}

}  // namespace
}  // namespace tw::find
