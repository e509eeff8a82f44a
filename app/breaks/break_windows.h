// The break windows on the desktop: one webview window per monitor covering
// it, above the others and on every workspace, or a small card in the corner
// of the primary monitor's work area. Main thread only.
#pragma once

#include <functional>

#include <map>
#include <string>
#include <vector>

#include "app/breaks/break_plan.h"

typedef struct _GtkWidget GtkWidget;

namespace tw {

class WebEngine;

// The monitors of the default display, in the display's order, and the
// index of the primary one (none on a display that names none).
MonitorLayout current_monitors();

// A small undecorated window at the bottom-right corner of the primary
// monitor's work area (the first monitor standing in), above the corner
// windows already open there, kept above the others and never taking the
// focus. Nothing when there is no monitor or the webview could not be made.
GtkWidget* open_corner_window(WebEngine& web, const std::string& label, const std::string& page, CardSize size);

class BreakWindows {
 public:
  // The web engine is asked for only when a window opens, so it starts with
  // the first window that needs it; without one no window opens.
  explicit BreakWindows(std::function<WebEngine*()> web) : web_(std::move(web)) {}
  ~BreakWindows() { close_all(); }
  BreakWindows(const BreakWindows&) = delete;
  BreakWindows& operator=(const BreakWindows&) = delete;

  // Replaces any break windows with those of a new break. While they show,
  // another window of the app that maps or takes the focus (the main window
  // from the tray or a second start, the quick panel, the preview) brings
  // them back over it, the primary one with the focus.
  void open(const std::string& intensity, const std::string& query, CardSize card);
  void close_all();
  // The labels of the open windows with their places (tests, benchmarks).
  std::map<std::string, IntRect> placed() const;

 private:
  static void on_destroy(GtkWidget* window, void* self);
  static int on_app_window(void* hint, unsigned n, const void* params, void* self);
  void watch_app_windows();
  void stop_watching();
  // Raises the break windows again, and gives the primary one the focus.
  void restack();

  std::function<WebEngine*()> web_;
  std::map<std::string, GtkWidget*> windows_;
  GtkWidget* primary_ = nullptr;
  // The emission hooks on every widget's map and focus, and the pending
  // restack; 0 when none.
  unsigned long map_hook_ = 0;
  unsigned long focus_hook_ = 0;
  unsigned restack_source_ = 0;
};

}  // namespace tw
