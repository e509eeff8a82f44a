#include "app/peek/pdf_pages.h"

#include <cairo.h>
#include <fcntl.h>
#include <poppler.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tw {

namespace {

// Bounds on one drawn page, so a hostile page size cannot ask for gigabytes.
constexpr int kMaxWidth = 4096;
constexpr int kMaxHeight = 8192;

std::optional<int> read_int(std::string_view s) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n < 0) return std::nullopt;
  return n;
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<PdfRequest> parse_pdf_request(std::string_view query) {
  std::optional<int> page, width;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = pair.substr(0, eq);
    auto value = read_int(pair.substr(eq + 1));
    if (!value) return std::nullopt;
    if (key == "pdf") page = value;
    else if (key == "width") width = value;
    else return std::nullopt;
  }
  if (!page) return std::nullopt;
  if (*page == 0) return PdfRequest{0, 0};
  if (!width || *width == 0) return std::nullopt;
  return PdfRequest{*page, std::min(*width, kMaxWidth)};
}

PdfAnswer render_pdf(const std::string& path, const PdfRequest& request) {
  PdfAnswer answer;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return answer;
  struct stat st {};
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
  PopplerPage* page = request.page <= count ? poppler_document_get_page(doc, request.page - 1) : nullptr;
  if (page) {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    if (w > 0 && h > 0) {
      double scale = request.width / w;
      int width = request.width;
      int height = static_cast<int>(std::ceil(h * scale));
      if (height > kMaxHeight) {
        scale = kMaxHeight / h;
        width = std::max(1, static_cast<int>(w * scale));
        height = kMaxHeight;
      }
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
      cairo_t* cr = cairo_create(surface);
      // Paper is white whatever the window's look.
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_scale(cr, scale, scale);
      poppler_page_render(page, cr);
      cairo_destroy(cr);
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
