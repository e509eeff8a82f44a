/*
 * Checks the parser on accepted queries, on near misses and on whole command lines. Accepted
 * queries are compared clause by clause with the expected unescaped words, while refused ones need
 * only yield nothing. The command line cases also check which kind of error is reported, since bad
 * arguments and a bad query are told apart.
 */
#include "platform/search/tool/find_query.h"

#include <gtest/gtest.h>

namespace tw::find {
namespace {

FindClause name(std::string w) { return {std::move(w), std::nullopt}; }
FindClause either(std::string n, std::string c) { return {std::move(n), std::move(c)}; }

TEST(FindQuery, ReadsTheClausesTheJobWrites) {
  struct Case {
    std::string text;
    std::vector<FindClause> clauses;
  };
  // Raw strings keep each backslash as the parser receives it. In the last case two backslashes
  // make one literal backslash, so the star after them is still the closing one.
  const Case cases[] = {
      {R"(kMDItemFSName == "*report*"cd)", {name("report")}},
      {R"(kMDItemFSName == "*a*"cd && kMDItemFSName == "*b*"cd)", {name("a"), name("b")}},
      {R"((kMDItemFSName == "*tax*"cd || kMDItemTextContent == "tax*"cdw))", {either("tax", "tax")}},
      {R"((kMDItemFSName == "*x*"cd || kMDItemTextContent == "x*"cdw) && (kMDItemFSName == "*y*"cd || kMDItemTextContent == "y*"cdw))",
       {either("x", "x"), either("y", "y")}},
      // Every escape of the job, unescaped again.
      {R"(kMDItemFSName == "*a\"b\'c\*d\?e\\f*"cd)", {name(R"(a"b'c*d?e\f)")}},
      {R"(kMDItemFSName == "*Résumé*"cd)", {name("Résumé")}},
      {R"(kMDItemFSName == "*\\*"cd)", {name("\\")}},
  };
  for (const auto& c : cases) {
    auto q = parse_find_query(c.text);
    // Stops the test at a query that fails to parse, because the next line reads through q.
    ASSERT_TRUE(q) << c.text;
    EXPECT_EQ(q->clauses, c.clauses) << c.text;
  }
}

TEST(FindQuery, RefusesAnythingElse) {
  // Most entries differ from a valid query in one detail. With the closing star escaped, the word
  // becomes a* and ends at the quote, so the parser finds no star where it needs one. The last
  // entry is not a raw string, because its \xff and \xfe must become real bytes.
  const std::string cases[] = {
      "",
      "report",
      R"(kMDItemFSName == "**"cd)",                      // empty word
      R"(kMDItemFSName == "*a*"c)",                      // flags
      R"(kMDItemFSName == "*a*"cdw)",
      R"(kMDItemFSName == "*a*")",
      R"(kMDItemFSName == "a*"cd)",                      // not *W*
      R"(kMDItemFSName = "*a*"cd)",
      R"(kMDItemFSName == "*a*b*"cd)",                   // a bare wildcard inside
      R"(kMDItemFSName == "*a?b*"cd)",
      R"(kMDItemFSName == "*a'b*"cd)",
      R"(kMDItemFSName == "*a\nb*"cd)",                  // an escape the job never writes
      R"(kMDItemFSName == "*a\*"cd)",                    // the closing star escaped away
      R"(kMDItemFSName == "*a*"cd && )",
      R"(kMDItemFSName == "*a*"cd  && kMDItemFSName == "*b*"cd)",
      R"(kMDItemFSName == "*a*"cd || kMDItemFSName == "*b*"cd)",
      R"(kMDItemTextContent == "a*"cdw)",                // content alone
      R"((kMDItemFSName == "*a*"cd))",
      R"((kMDItemFSName == "*a*"cd || kMDItemTextContent == "a*"cd))",
      R"((kMDItemFSName == "*a*"cd || kMDItemTextContent == "*a*"cdw))",
      R"((kMDItemFSName == "*a*"cd || kMDItemTextContent == "a*"cdw)",
      R"(kMDItemFSName == "*a*"cd )",
      "kMDItemFSName == \"*\xff\xfe*\"cd",               // not UTF-8
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_find_query(text)) << text;
}

TEST(FindQuery, CommandLine) {
  const std::string q = R"(kMDItemFSName == "*a*"cd)";
  FindArgsError error;
  auto plain = parse_find_args({"-0", q}, error);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->root);
  auto within = parse_find_args({"-onlyin", "/home/ann", "-0", q}, error);
  ASSERT_TRUE(within);
  EXPECT_EQ(within->root, "/home/ann");

  struct Bad {
    // These views refer to q and to literals, so q has to stay alive until the loop below is done.
    std::vector<std::string_view> args;
    FindArgsError::Kind kind;
  };
  // The usage cases fail on the number of arguments, a missing option or the folder, before the
  // query is parsed. The last two have a valid shape and fail only in the query.
  const Bad bad[] = {
      {{}, FindArgsError::Kind::usage},
      {{q}, FindArgsError::Kind::usage},
      {{"-0"}, FindArgsError::Kind::usage},
      {{"-onlyin", "relative", "-0", q}, FindArgsError::Kind::usage},
      {{"-onlyin", "", "-0", q}, FindArgsError::Kind::usage},
      {{"-0", q, "extra"}, FindArgsError::Kind::usage},
      {{"-onlyin", "/x", q}, FindArgsError::Kind::usage},
      {{"-0", "name"}, FindArgsError::Kind::bad_query},
      {{"-onlyin", "/x", "-0", ""}, FindArgsError::Kind::bad_query},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(parse_find_args(b.args, error));
    // The same error object serves all the cases; each failure assigns it anew, so the kind read
    // here belongs to the call just made.
    EXPECT_EQ(error.kind, b.kind);
  }
}

}  // namespace
}  // namespace tw::find
