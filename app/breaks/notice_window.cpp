/*
 * Keeps at most one notice card: showing a new one destroys the last, and the pointer to it is
 * cleared both when the owner closes the card and when the page closes itself.
 */
#include <gtk/gtk.h>

#include "app/breaks/break_windows.h"
#include "app/breaks/notices.h"
#include "app/web/web_engine.h"

namespace tw {

namespace {

// The page closes itself (window.close()) after its time or on a button.
void on_view_close(GtkWidget* view, gpointer) {
  GtkWidget* window = gtk_widget_get_toplevel(view);
  if (GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
}

}  // namespace

void NoticeWindow::on_destroy(GtkWidget* window, void* self) {
  auto* me = static_cast<NoticeWindow*>(self);
  if (me->window_ == window) me->window_ = nullptr;
}

void NoticeWindow::close() {
  GtkWidget* window = window_;
  window_ = nullptr;
  if (!window) return;
  // Disconnected before the destroy, so on_destroy is not called back on this object, which may
  // itself be in its destructor; window_ is already cleared above.
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_widget_destroy(window);
}

void NoticeWindow::show(const std::string& query) {
  close();
  WebEngine* web = web_();
  if (!web) return;
  GtkWidget* window = open_corner_window(*web, "notice", "notice.html?" + query, kNoticeSize);
  if (!window) return;
  gtk_window_set_title(GTK_WINDOW(window), "Tidewell");
  g_signal_connect(gtk_bin_get_child(GTK_BIN(window)), "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  window_ = window;
}

}  // namespace tw
