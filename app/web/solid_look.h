// The "solid" look of the app's small windows (the quick panel, notices, the
// break windows): opaque colours and square corners, for a screen where
// nothing composites windows, on which see-through pixels show black. The
// page reads "solid" from its query when it starts; a window already open
// follows a compositor that starts or stops.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/web/web_engine.h"

namespace tw {

// Whether `window` must look solid: no compositor, or a window built without
// an alpha channel (a compositor that started after it was made).
inline bool wants_solid_look(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (!gdk_screen_is_composited(screen)) return true;
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  return !rgba || gtk_widget_get_visual(window) != rgba;
}

// The page's address with "solid" added to its query when the screen has no
// compositor now.
inline std::string page_for_screen(std::string page) {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen && gdk_screen_is_composited(screen)) return page;
  page += page.find('?') == std::string::npos ? "?solid" : "&solid";
  return page;
}

// Keeps the page's "solid" class in step with the screen while the view lives.
inline void follow_compositing(GtkWidget* window, GtkWidget* view, WebEngine& web) {
  g_object_set_data(G_OBJECT(view), "tw-web-engine", &web);
  g_signal_connect_object(
      gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
        auto* view = static_cast<GtkWidget*>(data);
        auto* engine = static_cast<WebEngine*>(g_object_get_data(G_OBJECT(view), "tw-web-engine"));
        GtkWidget* top = gtk_widget_get_toplevel(view);
        if (!engine || !GTK_IS_WINDOW(top)) return;
        engine->run_script(view, wants_solid_look(top) ? "document.documentElement.classList.add('solid')"
                                                       : "document.documentElement.classList.remove('solid')");
      }),
      view, static_cast<GConnectFlags>(0));
}

}  // namespace tw
