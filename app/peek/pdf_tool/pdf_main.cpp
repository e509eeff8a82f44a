// tidewell-pdf: counts the pages of a PDF or draws one of them as a PNG, for
// the preview window (the protocol is in app/peek/pdf_pages.h). It limits
// itself before poppler sees the file: a hostile page then ends this process
// (poppler aborts when an allocation fails, the kernel stops it at its CPU
// time) and the app answers the page as unreadable.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/peek/pdf_pages.h"
#include "app/peek/pdf_tool/pdf_render.h"

namespace {

bool limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit r{soft, hard};
  return setrlimit(resource, &r) == 0;
}

bool write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto call = tw::parse_pdf_tool_args(args);
  if (!call) {
    std::fputs("usage: tidewell-pdf PATH PAGE WIDTH MEMORY CPU_SECONDS\n", stderr);
    return 2;
  }
  // A process that dies of its limits leaves no core: dumping a gigabyte
  // would cost more than the drawing did.
  const auto cpu = static_cast<rlim_t>(call->limits.cpu_seconds);
  bool limited = limit(RLIMIT_CORE, 0, 0) && limit(RLIMIT_CPU, cpu, cpu + 1);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space up front; its
  // builds go without this one.
  limited = limited && limit(RLIMIT_AS, call->limits.memory, call->limits.memory);
#endif
  if (!limited) {
    std::perror("tidewell-pdf: setrlimit");
    return 1;
  }
  tw::PdfAnswer answer = tw::render_pdf(call->path, call->request);
  switch (answer.kind) {
    case tw::PdfAnswer::Kind::pages:
      return write_all(std::to_string(answer.pages) + "\n") ? 0 : 1;
    case tw::PdfAnswer::Kind::image:
      return write_all(answer.png) ? 0 : 1;
    case tw::PdfAnswer::Kind::empty:
      return tw::kPdfToolEmpty;
    case tw::PdfAnswer::Kind::broken:
      break;
  }
  return 1;
}
