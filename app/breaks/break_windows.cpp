#include "app/breaks/break_windows.h"

#include <gtk/gtk.h>

#include "app/web/solid_look.h"
#include "app/web/web_engine.h"

namespace tw {

namespace {

IntRect rect_of(const GdkRectangle& r) { return IntRect{r.x, r.y, r.width, r.height}; }

// A window whose page may draw a see-through backdrop; without a compositor
// the page is asked for its solid look instead. Nothing when the webview
// could not be made.
GtkWidget* new_page_window(WebEngine& web, const std::string& label, const std::string& page,
                           GtkWindowType type = GTK_WINDOW_TOPLEVEL) {
  GdkRGBA clear = {0, 0, 0, 0};
  GtkWidget* view = web.create_view(label, page_for_screen(page), &clear);
  if (!view) return nullptr;
  GtkWidget* window = gtk_window_new(type);
  gtk_window_set_title(GTK_WINDOW(window), "Tidewell break");
  // The label as the window's role, so that window-manager rules (and the
  // end-to-end tests) can tell the monitors' windows apart.
  gtk_window_set_role(GTK_WINDOW(window), label.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_stick(GTK_WINDOW(window));
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
    gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  follow_compositing(window, view, web);
  return window;
}

}  // namespace

MonitorLayout current_monitors() {
  MonitorLayout out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  // Asked directly: this runs on the main thread already.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g{}, w{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    out.geometry.push_back(rect_of(g));
    out.workarea.push_back(rect_of(w));
    if (m == primary) out.primary = static_cast<size_t>(i);
  }
  return out;
}

GtkWidget* open_corner_window(WebEngine& web, const std::string& label, const std::string& page, CardSize size) {
  std::optional<IntRect> corner = corner_window_rect(current_monitors(), size);
  if (!corner) return nullptr;
  const IntRect& place = *corner;
  // Outside the window manager's stacking, as notification bubbles are: a
  // managed window, even one kept above, stays under a full-screen window
  // that has the focus, where a card asked for by that window's owner would
  // never be seen.
  GtkWidget* window = new_page_window(web, label, page, GTK_WINDOW_POPUP);
  if (!window) return nullptr;
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  // The webview asks for more than a card by default; the card's size rules.
  gtk_widget_set_size_request(gtk_bin_get_child(GTK_BIN(window)), place.width, place.height);
  gtk_window_set_default_size(GTK_WINDOW(window), place.width, place.height);
  gtk_window_move(GTK_WINDOW(window), place.x, place.y);
  gtk_widget_show_all(window);
  return window;
}

void BreakWindows::on_destroy(GtkWidget* window, void* self) {
  auto& windows = static_cast<BreakWindows*>(self)->windows_;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->second == window) {
      windows.erase(it);
      return;
    }
  }
}

void BreakWindows::close_all() {
  std::map<std::string, GtkWidget*> windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, window] : windows) {
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
}

void BreakWindows::open(const std::string& intensity, const std::string& query, CardSize card) {
  close_all();
  WebEngine* web = web_();
  if (!web) return;
  MonitorLayout monitors = current_monitors();
  GtkWidget* focus = nullptr;
  for (const BreakWindowSpec& spec :
       plan_break_windows(intensity, query, monitors.geometry.size(), monitors.primary)) {
    GtkWidget* window = nullptr;
    if (spec.card) {
      window = open_corner_window(*web, spec.label, spec.page, card);
    } else {
      const IntRect& g = monitors.geometry[spec.monitor];
      window = new_page_window(*web, spec.label, spec.page);
      if (!window) continue;
      gtk_window_set_default_size(GTK_WINDOW(window), g.width, g.height);
      gtk_window_move(GTK_WINDOW(window), g.x, g.y);
      gtk_widget_show_all(window);
      gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gtk_widget_get_screen(window),
                                       static_cast<int>(spec.monitor));
      if (spec.primary) focus = window;
    }
    if (!window) continue;
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    windows_[spec.label] = window;
  }
  if (focus) gtk_window_present(GTK_WINDOW(focus));
}

std::map<std::string, IntRect> BreakWindows::placed() const {
  std::map<std::string, IntRect> out;
  for (const auto& [label, window] : windows_) {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    out[label] = IntRect{x, y, w, h};
  }
  return out;
}

}  // namespace tw
