// Draws the preview's PDF pages in the helper program tidewell-pdf, one child
// process per request, so that whatever poppler takes for a hostile file (a
// page whose graphics states nest a million deep, a stream that inflates to
// gigabytes) is taken from the child: it runs under the limits of PdfLimits,
// its output is capped and a deadline ends it, and a child that fails, dies
// or passes a limit is answered as a file poppler cannot read. The app's own
// memory stays where it was.
//
// Only the file the preview shows is drawn: when it moves on or closes, the
// children drawing other files are killed at once and later requests for
// them are answered as unreadable. A few children run at a time; the other
// requests wait for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "app/peek/pdf_pages.h"

namespace tw {

class StopEvent;

// Where the app finds tidewell-pdf: beside the running program, as the other
// helper programs (the libexec folder of its install prefix, or the build
// folder's mirror of it); else where the build put it.
const std::string& pdf_tool_program();

class PdfPageDrawer {
 public:
  struct Options {
    std::string program = pdf_tool_program();
    PdfLimits limits = {};
    size_t at_once = 2;
  };

  PdfPageDrawer() : PdfPageDrawer(Options{}) {}
  explicit PdfPageDrawer(Options options);
  // stop().
  ~PdfPageDrawer();
  PdfPageDrawer(const PdfPageDrawer&) = delete;
  PdfPageDrawer& operator=(const PdfPageDrawer&) = delete;

  // Answers `request` for the file at `path` (its canonical path, as the
  // asset scheme admits it). Blocking; call it off the main thread. Any
  // thread.
  PdfAnswer draw(const std::string& path, const PdfRequest& request);

  // The file the preview shows now, or none when it is closed: drawings of
  // any other file end. Any thread.
  void show_only(const std::optional<std::string>& path);

  // Kills every child and returns once no drawing is left; later requests
  // are answered as unreadable at once. For the app's shutdown.
  void stop();

 private:
  struct Drawing;

  Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> shown_;
  std::list<Drawing*> drawings_;
  size_t running_ = 0;
  bool stopped_ = false;
};

}  // namespace tw
