// PDF pages for the preview window. The web engine shows no PDF by itself, so
// the page asks the asset scheme for the document's page count and then for
// each page as a PNG, drawn by poppler at the width the page will show it.
// Rendering runs off the main thread; the file is opened without following a
// link or waiting on a FIFO, and only a regular file is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// What the preview page asks of a PDF, from the query of its asset address:
// "pdf=0" for the page count, "pdf=N&width=W" for page N (from 1) drawn W
// pixels wide. Anything else is no PDF request.
struct PdfRequest {
  int page = 0;
  int width = 0;
};
std::optional<PdfRequest> parse_pdf_request(std::string_view query);

struct PdfAnswer {
  enum class Kind { pages, image, empty, broken } kind = Kind::broken;
  int pages = 0;    // kind pages
  std::string png;  // kind image
};

// Answers `request` for the file at `path`: the count, the page's image, an
// empty file, or a file poppler cannot read (also a page out of range).
// Blocking; call it off the main thread. It lives in the web engine's shared
// object (target tw_app_pdf), which the program reaches through kPdfEntry.
PdfAnswer render_pdf(const std::string& path, const PdfRequest& request);

// render_pdf as the web engine's shared object exports it under kPdfEntry.
// The name carries the version of this interface: change both together.
using PdfDraw = PdfAnswer (*)(const std::string& path, const PdfRequest& request);
inline constexpr const char* kPdfEntry = "tidewell_pdf_pages_v1";

}  // namespace tw
