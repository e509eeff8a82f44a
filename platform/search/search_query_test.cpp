/*
 * Pins down the splitting, the escaping and the exact query text, then feeds generated queries to
 * the search tool's own parser. That last test ties the two sides together: a change to the
 * quoting on one side alone makes it fail.
 */
#include "platform/search/search_query.h"

#include <gtest/gtest.h>

#include "platform/search/tool/find_query.h"

namespace tw {
namespace {

using Words = std::vector<std::string>;

TEST(SearchQuery, WordsSplitAtAnyUnicodeWhiteSpace) {
  EXPECT_EQ(query_words("  tax  report\t2024 \n"), (Words{"tax", "report", "2024"}));
  // The separators are an ideographic space, a no-break space and an em space, each several bytes
  // long in UTF-8, so a bytewise split would miss them.
  EXPECT_EQ(query_words("a\u3000b\u00A0c\u2003d"), (Words{"a", "b", "c", "d"}));
  EXPECT_EQ(query_words(" \t\u3000 "), Words{});
  EXPECT_EQ(query_words(""), Words{});
  EXPECT_EQ(query_words("caf\xff"), (Words{"caf\xff"}));  // not UTF-8: kept in its word
}

TEST(SearchQuery, EscapesExactlyTheFiveCharacters) {
  EXPECT_EQ(escape_query_word(R"(a"b'c*d?e\f)"), R"(a\"b\'c\*d\?e\\f)");
  // Parentheses, "&" and "|" stay as they are, since they end up inside a quoted string where they
  // are not operators.
  EXPECT_EQ(escape_query_word("plain-word_1.txt(2)&|"), "plain-word_1.txt(2)&|");
}

TEST(SearchQuery, QueryText) {
  // White space alone and an empty string both yield no words, hence no query.
  EXPECT_FALSE(spotlight_query("   ", false));
  EXPECT_FALSE(spotlight_query("", true));
  EXPECT_EQ(*spotlight_query("report", false), R"(kMDItemFSName == "*report*"cd)");
  EXPECT_EQ(*spotlight_query("a b", false), R"(kMDItemFSName == "*a*"cd && kMDItemFSName == "*b*"cd)");
  EXPECT_EQ(*spotlight_query("a b", true),
            R"((kMDItemFSName == "*a*"cd || kMDItemTextContent == "a*"cdw) && )"
            R"((kMDItemFSName == "*b*"cd || kMDItemTextContent == "b*"cdw))");
  EXPECT_EQ(*spotlight_query("it's", false), R"(kMDItemFSName == "*it\'s*"cd)");
}

// Whatever the user types, the tool reads back the same words.
TEST(SearchQuery, TheToolReadsBackWhatTheJobWrites) {
  // Chosen to upset the quoting: quotes at the edge and inside a word, a lone backslash, only
  // wildcards, and text that looks like the query's own operators.
  const std::string typed[] = {
      "report", "tax report 2024", R"(a"b 'c' d*e ?f g\h)", "\\", "**", "Résumé 東京", "&& || ( )", "x\"",
  };
  for (const auto& text : typed) {
    for (bool contents : {false, true}) {
      auto query = spotlight_query(text, contents);
      ASSERT_TRUE(query) << text;
      auto parsed = find::parse_find_query(*query);
      ASSERT_TRUE(parsed) << *query;
      auto words = query_words(text);
      // One clause per word: "tax report 2024" must come back as three, and "&& || ( )" as four
      // ordinary words.
      ASSERT_EQ(parsed->clauses.size(), words.size()) << *query;
      for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(parsed->clauses[i].name_word, words[i]);
        // Without contents the parsed clause must have no content word at all, not an empty one.
        EXPECT_EQ(parsed->clauses[i].content_word, contents ? std::optional(words[i]) : std::nullopt);
      }
    }
  }
}

}  // namespace
}  // namespace tw
