/*
 * Runs the helper for each page request and lets other threads cancel it. draw() lists a record
 * from its own stack, waits for a free slot, runs the child with the lock released, then takes the
 * record off again. show_only() and stop() reach those records through the list and set their stop
 * events. One mutex guards the list, the running count and the shown path.
 */
#include "app/peek/pdf_drawer.h"

#include <filesystem>

#include "core/log.h"
#include "core/program_files.h"
#include "platform/process/process.h"
#include "platform/search/search_tool.h"

namespace tw {

const std::string& pdf_tool_program() {
  static const std::string program = [] {
    auto self = running_program();
    if (!self) return std::string(TIDEWELL_PDF_PROGRAM);
    return find_helper_program(self->string(), TIDEWELL_LIBEXEC_DIR, "tidewell-pdf", TIDEWELL_PDF_PROGRAM);
  }();
  return program;
}

struct PdfPageDrawer::Drawing {
  std::string path;
  StopEvent stop;
};

namespace {

// A path that cannot be resolved, such as a missing file, is kept as given, so a draw() with the
// same text still matches it.
std::string canonical_or_given(const std::string& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical.string();
}

}  // namespace

PdfPageDrawer::PdfPageDrawer(Options options) : options_(std::move(options)) {
  // With no slots, a request would wait until it was cancelled.
  if (options_.at_once == 0) options_.at_once = 1;
}

PdfPageDrawer::~PdfPageDrawer() { stop(); }

PdfAnswer PdfPageDrawer::draw(const std::string& path, const PdfRequest& request) {
  Drawing drawing;
  drawing.path = path;
  {
    std::unique_lock lock(mutex_);
    if (stopped_ || shown_ != path) return {};
    drawings_.push_back(&drawing);
    changed_.wait(lock, [&] { return running_ < options_.at_once || drawing.stop.is_set(); });
    if (drawing.stop.is_set()) {
      drawings_.remove(&drawing);
      // Under the lock: once stop() has seen the list empty, the drawer
      // may be gone.
      changed_.notify_all();
      return {};
    }
    // Counted under the same lock as the wait, so two waiters cannot both take the last slot.
    ++running_;
  }
  ProcessSpec spec{.program = options_.program, .args = pdf_tool_args({path, request, options_.limits})};
  spec.output_cap = pdf_tool_output_cap(request);
  spec.timeout = std::chrono::seconds(options_.limits.wall_seconds);
  spec.own_process_group = true;
  std::string out;
  auto run = run_process_reading(
      spec,
      [&out](std::string_view chunk) {
        out.append(chunk);
        return true;
      },
      drawing.stop);
  {
    // The record lives on this stack frame, so it must leave the list before returning, and only
    // after the run has stopped using its event.
    std::lock_guard lock(mutex_);
    --running_;
    drawings_.remove(&drawing);
    changed_.notify_all();
  }
  if (!run.ok() && run.error().kind == ProcessError::Kind::spawn) {
    log_line("peek", "PDF pages cannot be drawn: " + options_.program + ": " + run.error().detail);
  }
  std::optional<int> code;
  // A child ended by a signal leaves `code` empty, which is answered as broken.
  if (run.ok() && !run->exit.signalled) code = run->exit.code;
  return read_pdf_tool_answer(request, code, std::move(out));
}

void PdfPageDrawer::show_only(const std::optional<std::string>& path) {
  std::optional<std::string> shown;
  if (path) shown = canonical_or_given(*path);
  std::lock_guard lock(mutex_);
  shown_ = std::move(shown);
  for (Drawing* d : drawings_) {
    // With nothing shown, each path differs from the empty optional, so all drawings end.
    if (d->path != shown_) d->stop.set();
  }
  changed_.notify_all();
}

void PdfPageDrawer::stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  for (Drawing* d : drawings_) d->stop.set();
  changed_.notify_all();
  changed_.wait(lock, [this] { return drawings_.empty(); });
}

}  // namespace tw
