// PDF pages for the preview window. The web engine shows no PDF by itself, so
// the page asks the asset scheme for the document's page count and then for
// each page as a PNG, drawn by poppler at the width the page will show it.
// poppler never runs in the app: each answer comes from the helper program
// tidewell-pdf (pdf_drawer.h runs it), and this is what passes between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The widest and the tallest page drawn, so a hostile page size cannot ask
// for gigabytes.
inline constexpr int kPdfMaxWidth = 4096;
inline constexpr int kPdfMaxHeight = 8192;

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

// What one drawing may take. A page whose graphics states nest a million
// deep, or a stream that inflates to gigabytes, runs into these and is
// answered as a file poppler cannot read.
struct PdfLimits {
  uint64_t memory = uint64_t{1} << 30;  // the helper's address space, in bytes
  int cpu_seconds = 20;
  int wall_seconds = 30;                // also ends a helper that waits on something
};

// The helper's command line after the program: PATH PAGE WIDTH MEMORY
// CPU_SECONDS, PAGE 0 (and WIDTH 0) asking for the count. It answers on
// standard output with the count in decimal digits and a line feed, or the
// page's PNG, and exits 0; it exits kPdfToolEmpty for an empty file, and
// with any other status when the file cannot be read.
inline constexpr int kPdfToolEmpty = 3;

struct PdfToolCall {
  std::string path;
  PdfRequest request;
  PdfLimits limits;
};
std::vector<std::string> pdf_tool_args(const PdfToolCall& call);
// The call from the helper's arguments (argv[1..]), or none when they are
// not five, not numbers, or ask for no page size the preview would ask for.
std::optional<PdfToolCall> parse_pdf_tool_args(const std::vector<std::string_view>& args);

// The most standard output a helper may write for `request`: a PNG of the
// largest page of that width, stored without compression, with room for
// its chunks.
uint64_t pdf_tool_output_cap(const PdfRequest& request);

// The answer to `request`, from the helper's exit status (none when it did
// not exit by itself: killed, or past a limit) and its standard output. An
// answer that is not what was asked for counts as an unreadable file.
PdfAnswer read_pdf_tool_answer(const PdfRequest& request, std::optional<int> exit_code, std::string out);

}  // namespace tw
