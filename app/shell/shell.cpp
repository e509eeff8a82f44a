#include "app/shell/shell.h"

#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names a macro Status, which is our result type.
#undef Status

#include <cstdio>

#include "app/web/main_thread.h"
#include "app/web/web_engine_loader.h"
#include "core/log.h"
#include "core/panic.h"

namespace tw {

namespace {
// How long a start waits for the tray to take its icon.
constexpr guint kTrayWaitSeconds = 2;
}  // namespace

Shell::Shell(const ApplicationContext& context, const std::filesystem::path& data_dir, ShellController& controller,
             bool allow_automation)
    : context_(context), controller_(controller), data_dir_(data_dir), allow_automation_(allow_automation) {
  set_default_icon();
  // A WebDriver session asks the web context for a view as soon as it
  // connects, so under automation the engine starts at once.
  if (allow_automation_) web();
}

WebEngine* Shell::web() {
  if (web_) return web_.get();
  WebEngineSetup setup{
      .context = &context_,
      .data_dir = data_dir_,
      .on_call = [this](const std::string& label, std::string call, std::function<void(std::string)> reply) {
        controller_.page_call(label, std::move(call), std::move(reply));
      },
      .allow_automation = allow_automation_,
  };
  auto loaded = load_web_engine(setup);
  if (!loaded.ok()) {
    web_error_ = loaded.error();
    log_line("shell", "cannot show windows: " + web_error_);
    return nullptr;
  }
  web_ = std::move(loaded).value();
  web_->set_automation_view_provider([this]() -> GtkWidget* {
    open_main_window();
    return main_view_;
  });
  if (form_reader_) web_->set_form_file_reader(form_reader_);
  if (asset_handler_) web_->set_asset_handler(asset_handler_);
  return web_.get();
}

void Shell::set_form_file_reader(WebEngine::FormFileReader reader) {
  form_reader_ = std::move(reader);
  if (web_) web_->set_form_file_reader(form_reader_);
}

void Shell::set_asset_handler(WebEngine::SchemeHandler handler) {
  asset_handler_ = std::move(handler);
  if (web_) web_->set_asset_handler(asset_handler_);
}

void Shell::focus_main_window() {
  if (!main_window_) return;
  GdkWindow* gdk = gtk_widget_get_window(main_window_);
  guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(main_window_), time);
}

void Shell::follow_window_themes(WindowThemes& themes) {
  themes_ = &themes;
  themes.on_change([this](const std::string& label) {
    const MainWindowDefinition& def = context_.main_window();
    if (label != def.label || !main_view_ || !web_) return;
    web_->set_background(main_view_, window_background(themes_->dark(label)));
  });
}

Shell::~Shell() {
  exiting_ = true;
  if (tray_wait_) g_source_remove(tray_wait_);
  if (main_window_) gtk_widget_destroy(main_window_);
  tray_.reset();
  web_.reset();
}

void Shell::set_default_icon() {
  gtk_window_set_default_icon_name(context_.identity().identifier.c_str());
  AssetResponse logo = context_.resolve("/logo.png");
  if (logo.status != 200) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo.body.data()), logo.body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

int Shell::run() {
  Status ready = controller_.setup(*this);
  if (!ready.ok()) panic("setup failed: " + ready.error().text());
  // A logout or a kill asks politely; leave as the quit item would.
  auto polite_quit = +[](gpointer self) -> gboolean {
    static_cast<Shell*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, polite_quit, this);
  g_unix_signal_add(SIGINT, polite_quit, this);
  g_unix_signal_add(SIGHUP, polite_quit, this);
  gtk_main();
  return exit_code_;
}

void Shell::open_main_window() {
  if (exiting_) return;
  controller_.main_window_opening();
  if (main_window_) {
    gtk_window_deiconify(GTK_WINDOW(main_window_));
    gtk_widget_show(main_window_);
    gtk_window_present(GTK_WINDOW(main_window_));
    return;
  }
  const MainWindowDefinition& def = context_.main_window();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebEngine* web = this->web();
  if (!web) {
    // Without its engine the app has no window to give; it says so rather
    // than seem to ignore the request, and stays in the tray.
    gtk_widget_destroy(window);
    show_engine_error();
    controller_.main_window_gone(false);
    return;
  }
  // Until the page has painted, the window shows the background of the
  // theme it last showed, or the desktop's.
  GdkRGBA background = window_background(themes_ ? themes_->dark(def.label) : gtk_prefers_dark());
  GtkWidget* view = web->create_view(def.label, def.page, &background);
  if (!view) {
    // Nothing to show: stay in the tray rather than in the foreground with no
    // window.
    log_line("shell", "could not open the main window: the webview could not be made");
    gtk_widget_destroy(window);
    controller_.main_window_gone(false);
    return;
  }
  gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), def.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), def.width, def.height);
  GdkGeometry hints{};
  hints.min_width = def.min_width;
  hints.min_height = def.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  main_window_ = window;
  main_view_ = view;
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  relieve_memory_later(8);
  controller_.main_window_built();
}

void Shell::show_engine_error() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s cannot show its window",
                                             context_.identity().product_name.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s. Installing %s again should mend it.",
                                           web_error_.c_str(), context_.identity().product_name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

int Shell::on_delete(GtkWidget*, void*, void* self) {
  static_cast<Shell*>(self)->user_closed_main_.store(true);
  return FALSE;  // never refused: closing destroys the window
}

void Shell::on_destroy(GtkWidget*, void* self) {
  auto* shell = static_cast<Shell*>(self);
  shell->main_window_ = nullptr;
  shell->main_view_ = nullptr;
  bool user_closed = shell->user_closed_main_.exchange(false);
  // At exit the window goes with everything else; the background step would
  // start resident modules again.
  if (shell->exiting_) return;
  shell->controller_.main_window_gone(user_closed);
}

Status Shell::create_tray(const std::filesystem::path& icon_dir, const MenuModel& menu, const std::string& tooltip) {
  auto icon = TrayIcon::create(icon_dir, menu, tooltip, [this](const std::string& id) {
    controller_.tray_clicked(id);
  });
  if (!icon.ok()) return Message("error.unknown").with("detail", icon.error());
  tray_ = std::move(icon).value();
  tray_->when_shown([this] { tray_up(); });
  // Without a tray that takes it (none on the bus, or one that never
  // answers) the icon never shows; the start goes on regardless.
  tray_wait_ = g_timeout_add_seconds(kTrayWaitSeconds, +[](gpointer self) -> gboolean {
    auto* shell = static_cast<Shell*>(self);
    shell->tray_wait_ = 0;
    shell->tray_up();
    return G_SOURCE_REMOVE;
  }, this);
  return {};
}

void Shell::tray_up() {
  if (tray_wait_) {
    g_source_remove(tray_wait_);
    tray_wait_ = 0;
  }
  if (tray_up_ || exiting_) return;
  tray_up_ = true;
  controller_.tray_shown();
}

void Shell::quit(int code) {
  run_on_main([this, code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    controller_.exiting();
    if (main_window_) gtk_widget_destroy(main_window_);
    tray_.reset();
    gtk_main_quit();
  });
}

void Shell::emit(std::string event, std::string payload_json) {
  run_on_main([this, event = std::move(event), payload = std::move(payload_json)] {
    if (web_) web_->emit(event, payload);
  });
}

void Shell::emit_to(std::string label, std::string event, std::string payload_json) {
  run_on_main([this, label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
    if (web_) web_->emit_to(label, event, payload);
  });
}

void Shell::show_tray_menu(MenuModel menu, std::string tooltip) {
  run_on_main([this, menu = std::move(menu), tooltip = std::move(tooltip)] {
    if (!tray_) return;
    tray_->set_menu(menu);
    tray_->set_tooltip(tooltip);
  });
}

void Shell::request_main_window() {
  run_on_main([this] { open_main_window(); });
}

}  // namespace tw
