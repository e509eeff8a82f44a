#include "app/peek/pdf_pages.h"

#include <algorithm>
#include <charconv>

namespace tw {

namespace {

// The widest page drawn; render_pdf bounds the height.
constexpr int kMaxWidth = 4096;

std::optional<int> read_int(std::string_view s) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n < 0) return std::nullopt;
  return n;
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

}  // namespace tw
