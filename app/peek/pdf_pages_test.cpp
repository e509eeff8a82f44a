#include "app/peek/pdf_pages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tw {
namespace {

namespace fs = std::filesystem;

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
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.query;
    if (got) {
      EXPECT_EQ(std::pair(got->page, got->width), *c.want) << c.query;
    }
  }
}

struct PdfPages : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tw-pdf-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A PDF of `pages` A4 pages, drawn by cairo.
  fs::path make_pdf(const std::string& name, int pages) {
    fs::path p = dir / name;
    cairo_surface_t* surface = cairo_pdf_surface_create(p.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
      cairo_rectangle(cr, 50, 50, 100 + i * 10, 100);
      cairo_fill(cr);
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return p;
  }
  fs::path write(const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << body;
    return p;
  }
};

TEST_F(PdfPages, CountsAndDrawsPagesAtTheAskedWidth) {
  fs::path pdf = make_pdf("three.pdf", 3);
  PdfAnswer count = render_pdf(pdf, {0, 0});
  EXPECT_EQ(count.kind, PdfAnswer::Kind::pages);
  EXPECT_EQ(count.pages, 3);

  PdfAnswer page = render_pdf(pdf, {2, 300});
  ASSERT_EQ(page.kind, PdfAnswer::Kind::image);
  ASSERT_GT(page.png.size(), 24u);
  EXPECT_EQ(page.png.substr(1, 3), "PNG");
  // Width and height from the PNG header: 300 wide, an A4 page's shape.
  auto be32 = [&](size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(page.png[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  EXPECT_EQ(be32(16), 300u);
  EXPECT_EQ(be32(20), 425u);

  EXPECT_EQ(render_pdf(pdf, {4, 300}).kind, PdfAnswer::Kind::broken);
}

TEST_F(PdfPages, EmptyBrokenLinkedAndSpecialFilesAreAnsweredAtOnce) {
  EXPECT_EQ(render_pdf(write("empty.pdf", ""), {0, 0}).kind, PdfAnswer::Kind::empty);
  EXPECT_EQ(render_pdf(write("junk.pdf", "%PDF-1.4\nnot really"), {0, 0}).kind, PdfAnswer::Kind::broken);
  EXPECT_EQ(render_pdf(dir / "missing.pdf", {0, 0}).kind, PdfAnswer::Kind::broken);
  fs::path real = make_pdf("real.pdf", 1);
  fs::create_symlink(real, dir / "link.pdf");
  EXPECT_EQ(render_pdf(dir / "link.pdf", {0, 0}).kind, PdfAnswer::Kind::broken);
  // A FIFO put in the file's place is refused, not waited on.
  ASSERT_EQ(mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
  EXPECT_EQ(render_pdf(dir / "fifo.pdf", {1, 100}).kind, PdfAnswer::Kind::broken);
}

}  // namespace
}  // namespace tw
