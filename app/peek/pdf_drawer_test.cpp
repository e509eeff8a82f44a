// The preview's PDF pages drawn by the built helper program: counts, pages,
// files it must refuse, hostile files whose cost must land on the helper
// and not on the app, and children that end when the preview moves on.
#include "app/peek/pdf_drawer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tw {
namespace {

namespace fs = std::filesystem;
using Kind = PdfAnswer::Kind;

// A one-page PDF, 200 points square, written by hand: `page` is the page's
// dictionary entries besides its parent and box, `more` the objects from
// number 5 on (the content stream is object 4).
std::string hand_pdf(const std::string& content, const std::string& page = "",
                     const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " + page + ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  objects.insert(objects.end(), more.begin(), more.end());
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// `mebibytes` MiB of zero bytes in the zlib format. Each mebibyte is
// deflated on its own (a full flush starts afresh), so its block is the same
// every time and the stream is made by repeating it, not by deflating a
// gibibyte.
std::string deflated_zeros(int mebibytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string block(deflateBound(&z, zeros.size()) + 16, '\0'), last(16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  block.resize(block.size() - z.avail_out);
  z.next_out = reinterpret_cast<Bytef*>(last.data());
  z.avail_out = static_cast<uInt>(last.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  last.resize(last.size() - z.avail_out);
  deflateEnd(&z);

  const uLong one = adler32(1, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  uLong sum = 1;
  std::string out = "\x78\xda";
  for (int i = 0; i < mebibytes; ++i) {
    out += block;
    sum = adler32_combine(sum, one, static_cast<z_off_t>(zeros.size()));
  }
  out += last;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((sum >> shift) & 0xff);
  return out;
}

uint64_t peak_rss(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

struct PdfPages : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tw-pdf-XXXXXX";
    dir = fs::canonical(mkdtemp(tmpl));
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
  // As the preview asks: the file is shown, then drawn.
  static PdfAnswer ask(PdfPageDrawer& drawer, const fs::path& path, PdfRequest request) {
    drawer.show_only(path);
    return drawer.draw(path, request);
  }
};

TEST_F(PdfPages, CountsAndDrawsPagesAtTheAskedWidth) {
  PdfPageDrawer drawer;
  fs::path pdf = make_pdf("three.pdf", 3);
  PdfAnswer count = ask(drawer, pdf, {0, 0});
  EXPECT_EQ(count.kind, Kind::pages);
  EXPECT_EQ(count.pages, 3);

  PdfAnswer page = ask(drawer, pdf, {2, 300});
  ASSERT_EQ(page.kind, Kind::image);
  ASSERT_GT(page.png.size(), 24u);
  EXPECT_EQ(page.png.substr(1, 3), "PNG");
  // Width and height from the PNG header: 300 wide, an A4 page's shape.
  auto be32 = [&](size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(page.png[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  EXPECT_EQ(be32(16), 300u);
  EXPECT_EQ(be32(20), 425u);

  EXPECT_EQ(ask(drawer, pdf, {4, 300}).kind, Kind::broken);
}

TEST_F(PdfPages, EmptyBrokenLinkedAndSpecialFilesAreAnsweredAtOnce) {
  PdfPageDrawer drawer;
  EXPECT_EQ(ask(drawer, write("empty.pdf", ""), {0, 0}).kind, Kind::empty);
  EXPECT_EQ(ask(drawer, write("junk.pdf", "%PDF-1.4\nnot really"), {0, 0}).kind, Kind::broken);
  EXPECT_EQ(ask(drawer, dir / "missing.pdf", {0, 0}).kind, Kind::broken);
  // Replaced by a link after it was shown: not followed.
  fs::path real = make_pdf("real.pdf", 1);
  fs::path swapped = make_pdf("swapped.pdf", 1);
  drawer.show_only(swapped);
  fs::remove(swapped);
  fs::create_symlink(real, swapped);
  EXPECT_EQ(drawer.draw(swapped, {0, 0}).kind, Kind::broken);
  // A FIFO put in the file's place is refused, not waited on.
  ASSERT_EQ(mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
  EXPECT_EQ(ask(drawer, dir / "fifo.pdf", {1, 100}).kind, Kind::broken);
  // Only the file shown is drawn.
  drawer.show_only(dir / "fifo.pdf");
  EXPECT_EQ(drawer.draw(real, {0, 0}).kind, Kind::broken);
  EXPECT_EQ(ask(drawer, real, {0, 0}).kind, Kind::pages);
  // Without its helper the app answers as for an unreadable file.
  PdfPageDrawer without({.program = (dir / "no-such-helper").string()});
  EXPECT_EQ(ask(without, real, {0, 0}).kind, Kind::broken);
}

TEST_F(PdfPages, HostileFilesCostTheHelperNotTheApp) {
  // Two million graphics states saved one inside the other, 4 MB of them;
  // and an embedded font that inflates to a gibibyte, which poppler reads
  // whole. Drawn in the app, each took it past a gigabyte. A smaller limit than
  // the app's keeps this quick; what it shows holds for any limit.
  std::string nested;
  for (int i = 0; i < 2'000'000; ++i) nested += "q\n";
  std::string font = deflated_zeros(1024);
  const std::vector<fs::path> files = {
      write("nested.pdf", hand_pdf(nested)),
      write("font bomb.pdf",
            hand_pdf("BT /F1 24 Tf 20 100 Td (Hello) Tj ET", "/Resources << /Font << /F1 5 0 R >> >> ",
                     {"<< /Type /Font /Subtype /TrueType /BaseFont /Bomb /FirstChar 32 /LastChar 126 "
                      "/FontDescriptor 6 0 R >>",
                      "<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                      "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
                      "<< /Length " + std::to_string(font.size()) + " /Filter /FlateDecode >>\nstream\n" + font +
                          "\nendstream"})),
  };
  nested = {};
  font = {};
  PdfPageDrawer drawer({.limits = {.memory = uint64_t{128} << 20}});
  const uint64_t app_before = peak_rss(RUSAGE_SELF);
  for (const fs::path& file : files) {
    PdfAnswer count = ask(drawer, file, {0, 0});
    EXPECT_EQ(count.kind, Kind::pages) << file;
    EXPECT_EQ(ask(drawer, file, {1, 800}).kind, Kind::broken) << file;
  }
  EXPECT_LT(peak_rss(RUSAGE_SELF) - app_before, uint64_t{32} << 20);
  EXPECT_GT(peak_rss(RUSAGE_CHILDREN), uint64_t{64} << 20);  // the helper did take it
}

// A stand-in for the helper that says when it has started, through the FIFO
// beside the file it is asked for, and then waits to be killed.
struct StuckHelper : PdfPages {
  fs::path program;
  void SetUp() override {
    PdfPages::SetUp();
    program = write("helper.sh", "#!/bin/sh\necho started > \"$1.started\"\nexec sleep 600\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  fs::path file(const std::string& name) {
    fs::path p = make_pdf(name, 1);
    EXPECT_EQ(mkfifo((p.string() + ".started").c_str(), 0600), 0);
    return p;
  }
  // Returns once the helper for `p` has started.
  static void wait_started(const fs::path& p) {
    std::ifstream fifo(p.string() + ".started");
    std::string line;
    std::getline(fifo, line);
  }
};

TEST_F(StuckHelper, MovingOnOrStoppingEndsTheDrawings) {
  PdfPageDrawer drawer({.program = program.string(), .limits = {}, .at_once = 1});
  fs::path a = file("a.pdf"), b = file("b.pdf");
  drawer.show_only(a);
  auto drawing = std::async(std::launch::async, [&] { return drawer.draw(a, {1, 100}); });
  wait_started(a);
  // The preview shows another file: the helper drawing a is killed.
  drawer.show_only(b);
  EXPECT_EQ(drawing.get().kind, Kind::broken);

  // One helper at a time: the second request waits for a slot, and the
  // app's shutdown ends both.
  auto first = std::async(std::launch::async, [&] { return drawer.draw(b, {1, 100}); });
  wait_started(b);
  auto second = std::async(std::launch::async, [&] { return drawer.draw(b, {2, 100}); });
  drawer.stop();
  EXPECT_EQ(first.get().kind, Kind::broken);
  EXPECT_EQ(second.get().kind, Kind::broken);
  EXPECT_EQ(drawer.draw(b, {1, 100}).kind, Kind::broken);  // refused at once
}

}  // namespace
}  // namespace tw
