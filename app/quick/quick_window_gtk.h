// The quick panel's window in GTK: undecorated, on an RGBA visual with a
// transparent webview background where a compositor runs (else the page's
// solid look), kept above, on every workspace, out of the taskbar, showing
// the page "quick.html", as large as the page asks. Keys typed before the
// page has started wait in the window for it. Hiding gives the focus back to
// the window that was active when the panel showed (_NET_ACTIVE_WINDOW on
// X11).
#pragma once

#include <functional>
#include <memory>

#include "app/quick/quick_panel.h"
#include "app/web/web_engine.h"

namespace tw {

struct QuickWindowHooks {
  std::function<WebEngine*()> web;
  std::function<bool()> main_window_exists;
  // Focus-out of the panel window.
  std::function<void()> focus_lost;
  // Whether the panel's page looks dark.
  std::function<bool()> dark;
};

std::unique_ptr<QuickWindowBackend> make_quick_window_gtk(QuickWindowHooks hooks);

}  // namespace tw
