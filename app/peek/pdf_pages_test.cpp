/*
 * Table tests for the text protocol between the app and the program that reads PDFs: the query
 * naming a page and a width, the argument list carrying the same request plus its limits, and the
 * reading of an exit status and output. The functions run on literal values, so no helper is
 * started and no PDF is opened. Failing rows print their input through the streamed message.
 */
#include "app/peek/pdf_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// Page 0 asks for the count and gets width 0, while a real page must come with a positive width.
TEST(PdfRequest, ReadsCountAndPageQueries) {
  struct Case {
    const char* query;
    std::optional<std::pair<int, int>> want;
  } cases[] = {
      {"pdf=0", std::pair{0, 0}},
      {"pdf=2&width=800", std::pair{2, 800}},
      {"width=800&pdf=2", std::pair{2, 800}},
      {"pdf=1&width=99999", std::pair{1, 4096}},  // drawn no wider than the bound
      {"pdf=1", std::nullopt},                    // a page needs a width
      {"pdf=1&width=0", std::nullopt},
      {"pdf=-1&width=10", std::nullopt},
      {"pdf=x", std::nullopt},
      {"pdf=1&width=10&more=1", std::nullopt},
      {"", std::nullopt},
      {"pdf", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_pdf_request(c.query);
    // An ASSERT, because the comparison below dereferences `want`: a row that parsed against
    // expectation has to end the test first.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.query;
    if (got) {
      EXPECT_EQ(std::pair(got->page, got->width), *c.want) << c.query;
    }
  }
}

TEST(PdfTool, ArgumentsRoundTripAndOddOnesAreRefused) {
  // The space in the path has to come back as part of one argument.
  PdfToolCall call{"/home/me/a b.pdf", {3, 800}, {}};
  call.limits.memory = 123456789;
  call.limits.cpu_seconds = 7;
  auto args = pdf_tool_args(call);
  // The views point into the strings of `args`, so `args` has to outlive them.
  auto back = parse_pdf_tool_args(std::vector<std::string_view>(args.begin(), args.end()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, call.path);
  EXPECT_EQ(std::pair(back->request.page, back->request.width), std::pair(3, 800));
  EXPECT_EQ(back->limits.memory, 123456789u);
  EXPECT_EQ(back->limits.cpu_seconds, 7);

  using Args = std::vector<std::string_view>;
  // In order: an argument too few, an empty path, a page without width, a count with one, a width
  // over the bound, no memory, no CPU time, and a number not in plain digits. The query lowers
  // 99999 to 4096, but here 5000 is refused.
  for (const Args& bad : {Args{"/a.pdf", "1", "800", "100"}, Args{"", "0", "0", "100", "1"},
                          Args{"/a.pdf", "1", "0", "100", "1"}, Args{"/a.pdf", "0", "10", "100", "1"},
                          Args{"/a.pdf", "1", "5000", "100", "1"}, Args{"/a.pdf", "1", "10", "0", "1"},
                          Args{"/a.pdf", "1", "10", "100", "0"}, Args{"/a.pdf", "1", "10", "1e9", "1"}}) {
    EXPECT_FALSE(parse_pdf_tool_args(bad)) << bad[0] << " " << bad[1] << " " << bad[2];
  }
}

TEST(PdfTool, OnlyTheAnswerAskedForCounts) {
  // The signature and four filler bytes pass as an image below, so the answer is not decoded to be
  // accepted.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const PdfRequest count{0, 0}, page{1, 100};
  struct Case {
    PdfRequest request;
    std::optional<int> exit;
    std::string out;
    PdfAnswer::Kind want;
  } cases[] = {
      {count, 0, "12\n", PdfAnswer::Kind::pages},
      {count, 0, "0\n", PdfAnswer::Kind::broken},
      {count, 0, "12", PdfAnswer::Kind::broken},  // cut short
      {count, 0, png, PdfAnswer::Kind::broken},
      {count, 1, "", PdfAnswer::Kind::broken},
      {count, std::nullopt, "", PdfAnswer::Kind::broken},  // killed, or past a limit
      {count, kPdfToolEmpty, "", PdfAnswer::Kind::empty},
      {page, 0, png, PdfAnswer::Kind::image},
      {page, std::nullopt, png, PdfAnswer::Kind::broken},  // a PNG begun before it died
      {page, 0, "12\n", PdfAnswer::Kind::broken},
      {page, 0, "", PdfAnswer::Kind::broken},
  };
  for (const auto& c : cases) {
    PdfAnswer got = read_pdf_tool_answer(c.request, c.exit, c.out);
    // A missing exit status prints as -1.
    EXPECT_EQ(got.kind, c.want) << c.request.page << " " << c.exit.value_or(-1) << " " << c.out.size();
    if (got.kind == PdfAnswer::Kind::pages) {
      EXPECT_EQ(got.pages, 12);
    }
    if (got.kind == PdfAnswer::Kind::image) {
      EXPECT_EQ(got.png, png);
    }
  }
  // The cap holds the largest PNG of the width (uncompressed), and no more
  // than a count needs for a count.
  EXPECT_GE(pdf_tool_output_cap(page), 100u * 3 * kPdfMaxHeight);
  // The shift makes 128 MiB, a ceiling that holds even at the greatest width.
  EXPECT_LT(pdf_tool_output_cap({1, kPdfMaxWidth}), 128u << 20);
  EXPECT_LE(pdf_tool_output_cap(count), 64u);
}

}  // namespace
}  // namespace tw
