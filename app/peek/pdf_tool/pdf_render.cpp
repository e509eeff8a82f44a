/*
 * Opens a file, lets poppler parse it, and yields either its page count or one page drawn through
 * cairo into PNG bytes held in memory. The answer is filled in only once a step has succeeded, so
 * the early returns hand back its initial state.
 */
#include "app/peek/pdf_tool/pdf_render.h"

#include <cairo.h>
#include <fcntl.h>
#include <poppler.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// cairo calls this repeatedly with successive pieces of the PNG; `closure` is the string that
// collects them.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

PdfAnswer render_pdf(const std::string& path, const PdfRequest& request) {
  PdfAnswer answer;
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before its type can be
  // checked.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return answer;
  struct stat st {};
  // Checking the descriptor instead of the path means the file examined is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return answer;
  }
  if (st.st_size == 0) {
    close(fd);
    answer.kind = PdfAnswer::Kind::empty;
    return answer;
  }
  // poppler takes the descriptor over, and closes it with the document.
  PopplerDocument* doc = poppler_document_new_from_fd(fd, nullptr, nullptr);
  if (!doc) return answer;
  int count = poppler_document_get_n_pages(doc);
  if (request.page == 0) {
    if (count > 0) {
      answer.kind = PdfAnswer::Kind::pages;
      answer.pages = count;
    }
    g_object_unref(doc);
    return answer;
  }
  // Requests count pages from 1, poppler from 0.
  PopplerPage* page = request.page <= count ? poppler_document_get_page(doc, request.page - 1) : nullptr;
  if (page) {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    if (w > 0 && h > 0) {
      double scale = request.width / w;
      int width = request.width;
      int height = static_cast<int>(std::ceil(h * scale));
      // A 600 by 800 page asked for at width 300 has scale 0.5 and height 400. When the height
      // passes the bound, the scale is taken from the height instead and the width shrinks with
      // it, to no less than one pixel.
      if (height > kPdfMaxHeight) {
        scale = kPdfMaxHeight / h;
        width = std::max(1, static_cast<int>(w * scale));
        height = kPdfMaxHeight;
      }
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
      cairo_t* cr = cairo_create(surface);
      // Paper is white whatever the window's look.
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_scale(cr, scale, scale);
      poppler_page_render(page, cr);
      cairo_destroy(cr);
      // cairo returns a surface in an error state instead of null, so a failed allocation shows up
      // here as a failed write.
      if (cairo_surface_write_to_png_stream(surface, append_png, &answer.png) == CAIRO_STATUS_SUCCESS) {
        answer.kind = PdfAnswer::Kind::image;
      } else {
        answer.png.clear();
      }
      cairo_surface_destroy(surface);
    }
    g_object_unref(page);
  }
  g_object_unref(doc);
  return answer;
}

}  // namespace tw
