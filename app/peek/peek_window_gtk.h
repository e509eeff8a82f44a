// The preview window in GTK and the asset scheme its page loads files from.
// The window shows the page "peek.html" in a normal resizable frame, kept
// above the others, with an opaque background chosen by the appearance of
// the window that first opened it; it is built once, centred on the primary
// monitor, and after that only shown and hidden, so it keeps the size and
// place the user gives it. It never takes the focus when it appears: the
// window that opened it keeps the keyboard. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/peek/pdf_pages.h"
#include "app/peek/peek_state.h"
#include "app/peek/preview_asset.h"
#include "app/shell/web_engine.h"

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
  // The user closed the window: it stays, and the preview closes.
  std::function<void()> close_requested;
};

class PeekWindowGtk : public PeekWindowBackend {
 public:
  virtual bool visible() const = 0;
};

std::unique_ptr<PeekWindowGtk> make_peek_window_gtk(PeekWindowHooks hooks);

// Whether the desktop asks GTK applications for the dark appearance (the
// dark variant preferred, or a dark theme), which the pages follow too.
bool gtk_prefers_dark();

// Answers a request of the asset scheme ("asset://localhost/" and the
// percent-encoded absolute path) from the files admitted to `scope`, for
// pages of the application's own origin; PDF pages are drawn by `draw_pdf`
// on GLib's worker threads.
void answer_preview_request(const PreviewScope& scope, SchemeRequest& request, PdfDraw draw_pdf);

// render_pdf from the web engine's shared object (which carries poppler so
// the program does not), found there on first use: the engine is loaded by
// the time its scheme asks for a page. A broken answer when it is not found.
// Any thread.
PdfAnswer render_pdf_in_engine(const std::string& path, const PdfRequest& request);

}  // namespace tw
