// poppler's side of the preview's PDF pages, in the helper program only: the
// app never maps poppler, so what a hostile file makes it take is the
// helper's to lose.
#pragma once

#include <string>

#include "app/peek/pdf_pages.h"

namespace tw {

// Answers `request` for the file at `path`: the count, the page's image, an
// empty file, or a file poppler cannot read (also a page out of range). The
// file is opened without following a link or waiting on a FIFO, and only a
// regular file is read.
PdfAnswer render_pdf(const std::string& path, const PdfRequest& request);

}  // namespace tw
