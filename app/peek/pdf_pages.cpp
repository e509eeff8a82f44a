/*
 * Converts between the preview's query, the helper's command line and the helper's output,
 * refusing whatever does not fit exactly. The functions share no state. pdf_tool_args() and
 * parse_pdf_tool_args() sit on opposite sides of the process boundary, so their order of arguments
 * must change together.
 */
#include "app/peek/pdf_pages.h"

#include <algorithm>
#include <charconv>

namespace tw {

namespace {

// The whole text must be one number in range: "12x", "-1", an empty string and an overflowing
// value all give none.
template <typename Int>
std::optional<Int> read_number(std::string_view s) {
  Int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n < 0) return std::nullopt;
  return n;
}

std::optional<int> read_int(std::string_view s) { return read_number<int>(s); }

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
    // A repeated key overwrites the earlier value, so "pdf=1&pdf=2" asks for page 2.
    if (key == "pdf") page = value;
    else if (key == "width") width = value;
    else return std::nullopt;
  }
  if (!page) return std::nullopt;
  // A count request drops its width: "pdf=0&width=300" becomes {0, 0}, the form the helper's
  // parser demands.
  if (*page == 0) return PdfRequest{0, 0};
  if (!width || *width == 0) return std::nullopt;
  return PdfRequest{*page, std::min(*width, kPdfMaxWidth)};
}

std::vector<std::string> pdf_tool_args(const PdfToolCall& call) {
  // The wall-clock limit is not passed on; the drawer enforces it as the process timeout.
  return {call.path, std::to_string(call.request.page), std::to_string(call.request.width),
          std::to_string(call.limits.memory), std::to_string(call.limits.cpu_seconds)};
}

std::optional<PdfToolCall> parse_pdf_tool_args(const std::vector<std::string_view>& args) {
  if (args.size() != 5 || args[0].empty()) return std::nullopt;
  auto page = read_int(args[1]);
  auto width = read_int(args[2]);
  auto memory = read_number<uint64_t>(args[3]);
  auto cpu = read_int(args[4]);
  if (!page || !width || !memory || !cpu || *memory == 0 || *cpu == 0) return std::nullopt;
  // Page and width are both zero or both set, so "3 0" is refused. Too wide is an error here, as
  // requests were clamped earlier.
  if ((*page == 0) != (*width == 0) || *width > kPdfMaxWidth) return std::nullopt;
  PdfToolCall call{std::string(args[0]), {*page, *width}, {}};
  call.limits.memory = *memory;
  call.limits.cpu_seconds = *cpu;
  return call;
}

uint64_t pdf_tool_output_cap(const PdfRequest& request) {
  // The largest int has ten digits, so a count and its line feed fit easily.
  if (request.page == 0) return 32;
  // Three bytes a pixel and a filter byte a row, as deflate stores data it
  // cannot shrink (a few bytes for each 64 KiB), plus the chunks' framing.
  uint64_t rows = static_cast<uint64_t>(kPdfMaxHeight);
  uint64_t raw = (static_cast<uint64_t>(std::clamp(request.width, 1, kPdfMaxWidth)) * 3 + 1) * rows;
  // For width 300: 901 bytes times 8192 rows is 7,380,992; adding 28,832 and 65,536 gives
  // 7,475,360.
  return raw + raw / 256 + (64 << 10);
}

PdfAnswer read_pdf_tool_answer(const PdfRequest& request, std::optional<int> exit_code, std::string out) {
  PdfAnswer answer;
  if (exit_code == kPdfToolEmpty && out.empty()) {
    answer.kind = PdfAnswer::Kind::empty;
    return answer;
  }
  // An absent exit code also differs from 0, so a killed helper leaves the default answer, broken.
  if (exit_code != 0) return answer;
  if (request.page == 0) {
    // The line feed proves the count is complete: "12" cut from "120\n" is refused.
    if (out.empty() || out.back() != '\n') return answer;
    out.pop_back();
    auto pages = read_int(out);
    if (!pages || *pages == 0) return answer;
    answer.kind = PdfAnswer::Kind::pages;
    answer.pages = *pages;
    return answer;
  }
  static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
  // Only the signature is checked; the image is not decoded here.
  if (!std::string_view(out).starts_with(kPngSignature)) return answer;
  answer.kind = PdfAnswer::Kind::image;
  answer.png = std::move(out);
  return answer;
}

}  // namespace tw
