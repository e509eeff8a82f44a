#include "app/breaks/break_windows.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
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

// The corner windows on the screen, with the places they were given, so
// that the next one goes above them. Main thread only, as is all window work.
struct CornerWindow {
  GtkWidget* window;
  IntRect place;
};
std::vector<CornerWindow>& corner_windows() {
  static std::vector<CornerWindow> open;
  return open;
}

void forget_corner_window(GtkWidget* window, gpointer) {
  std::erase_if(corner_windows(), [window](const CornerWindow& c) { return c.window == window; });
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
  std::vector<IntRect> taken;
  for (const CornerWindow& c : corner_windows()) taken.push_back(c.place);
  std::optional<IntRect> corner = corner_window_rect(current_monitors(), size, taken);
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
  corner_windows().push_back({window, place});
  g_signal_connect(window, "destroy", G_CALLBACK(forget_corner_window), nullptr);
  gtk_widget_show_all(window);
  return window;
}

void BreakWindows::on_destroy(GtkWidget* window, void* self) {
  auto* me = static_cast<BreakWindows*>(self);
  if (me->primary_ == window) me->primary_ = nullptr;
  auto& windows = me->windows_;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->second == window) {
      windows.erase(it);
      break;
    }
  }
  if (windows.empty()) me->stop_watching();
}

// An emission hook: runs for every widget of the app that maps or takes the
// focus. A window manager puts a window that is presented or newly mapped
// over the others of its layer and gives it the focus, and a full-screen
// window that loses the focus leaves the full-screen layer; so a break may
// end under the window that opened, and the click meant for it go there.
int BreakWindows::on_app_window(void*, unsigned n, const void* params, void* self) {
  auto* me = static_cast<BreakWindows*>(self);
  if (n == 0) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(static_cast<const GValue*>(params)));
  // Only the app's own managed windows; the card and notices are popups,
  // which take no focus.
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL) return TRUE;
  for (const auto& [label, window] : me->windows_) {
    if (window == widget) return TRUE;
  }
  if (!me->restack_source_) {
    // After the event has been handled, so the window manager has seen the
    // other window first.
    me->restack_source_ = g_idle_add(+[](gpointer self) -> gboolean {
      auto* me = static_cast<BreakWindows*>(self);
      me->restack_source_ = 0;
      me->restack();
      return G_SOURCE_REMOVE;
    }, me);
  }
  return TRUE;  // keep the hook
}

void BreakWindows::watch_app_windows() {
  if (map_hook_) return;
  GSignalEmissionHook hook = +[](GSignalInvocationHint* hint, guint n, const GValue* params, gpointer self) -> gboolean {
    return on_app_window(hint, n, params, self);
  };
  map_hook_ = g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, hook, this, nullptr);
  focus_hook_ = g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, hook, this, nullptr);
}

void BreakWindows::stop_watching() {
  if (map_hook_) g_signal_remove_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), map_hook_);
  if (focus_hook_) g_signal_remove_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), focus_hook_);
  if (restack_source_) g_source_remove(restack_source_);
  map_hook_ = focus_hook_ = 0;
  restack_source_ = 0;
}

void BreakWindows::restack() {
  for (const auto& [label, window] : windows_) {
    if (window == primary_) continue;
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_raise(gdk);
  }
  if (!primary_) return;
  // Presented with the server's time: a request stamped with none, or with
  // the app's last input, may be refused by the window manager's guard
  // against windows stealing the focus.
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(primary_);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
  gtk_window_present_with_time(GTK_WINDOW(primary_), time);
}

void BreakWindows::close_all() {
  stop_watching();
  primary_ = nullptr;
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
  if (windows_.empty()) return;
  primary_ = focus;
  watch_app_windows();
  restack();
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
