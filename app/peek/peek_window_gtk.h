// The preview window in GTK and the asset scheme its page loads files from.
// The window shows the page "peek.html" in a normal resizable frame, kept
// above the others, with an opaque background chosen by the appearance of
// the window that first opened it, and after that by the theme its own page
// shows; it is built once and after that only shown and hidden, so it keeps
// the size the user gives it. Until the user moves it, each time it appears
// it stands beside the window that opened it (centred on the primary monitor
// when that window is not on screen), so the list it previews stays in
// sight; once moved, it appears where the user left it, kept in a work area.
// It never takes the focus when it appears: the window that opened it keeps
// the keyboard. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/peek/pdf_pages.h"
#include "app/peek/peek_state.h"
#include "app/peek/preview_asset.h"
#include "app/web/web_engine.h"

namespace tw {

inline constexpr int kPeekWidth = 880;
inline constexpr int kPeekHeight = 620;
inline constexpr int kPeekMinWidth = 420;
inline constexpr int kPeekMinHeight = 300;

struct PeekWindowHooks {
  std::function<WebEngine*()> web;
  // The app's other windows by label ("quick", "main").
  std::function<bool(const std::string& label)> window_exists;
  std::function<void(const std::string& label)> focus_window;
  // Whether the window with this label looks dark (the theme its page
  // shows, or the desktop's); without it, the desktop's.
  std::function<bool(const std::string& label)> dark;
  // The user closed the window: it stays, and the preview closes.
  std::function<void()> close_requested;
};

class PeekWindowGtk : public PeekWindowBackend {
 public:
  // Shown, or about to be: where the window manager can tell the frame it
  // will give the window, the first showing waits for that (briefly, and
  // called off by a hide), so that the window comes up once, placed whole.
  virtual bool visible() const = 0;
  // The background for the appearance the window's own page now shows.
  virtual void set_dark(bool dark) = 0;
};

std::unique_ptr<PeekWindowGtk> make_peek_window_gtk(PeekWindowHooks hooks);

// Answers a PDF request for an admitted file (its canonical path); blocking,
// called on GLib's worker threads (PdfPageDrawer::draw).
using PdfDraw = std::function<PdfAnswer(const std::string& path, const PdfRequest& request)>;

// Answers a request of the asset scheme ("asset://localhost/" and the
// percent-encoded absolute path) from the files admitted to `scope`, for
// pages of the application's own origin; PDF pages are drawn by `draw_pdf`
// on GLib's worker threads.
void answer_preview_request(const PreviewScope& scope, SchemeRequest& request, const PdfDraw& draw_pdf);

}  // namespace tw
