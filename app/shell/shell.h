// The desktop side of the application: the GTK main loop, the main window
// and its webview, the tray icon, the delivery of events to the pages, and
// the exit. What the application does at each of these moments (starting
// modules, counting usage, answering commands) is its controller's business;
// the shell only owns the windows. The web engine is loaded (its shared
// object, see web_engine.h) and started with the first window that needs it,
// so an app started in the tray does not carry it (nor the graphics stack it
// brings) until then. Every method that says "any thread" may be called from
// any thread; the rest are main-thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context/context.h"
#include "app/runtime/shell_port.h"
#include "app/web/web_engine.h"
#include "app/web/window_theme.h"
#include "app/tray/tray_icon.h"
#include "app/tray/tray_menu.h"
#include "core/result.h"

typedef struct _GtkWidget GtkWidget;

namespace tw {

class Shell : public ShellPort {
 public:
  Shell(const ApplicationContext& context, const std::filesystem::path& data_dir, ShellController& controller,
        bool allow_automation);
  ~Shell();

  // Runs the event loop: setup first, then until quit. Returns the exit code.
  int run();

  // ---- main thread ----
  void open_main_window() override;
  bool has_main_window() const { return main_window_ != nullptr; }
  // The tray icon, made once by setup.
  Status create_tray(const std::filesystem::path& icon_dir, const MenuModel& menu,
                     const std::string& tooltip) override;
  // How the "mibo" scheme reads pet form files, for the web engine whenever
  // it is started.
  void set_form_file_reader(WebEngine::FormFileReader reader);
  // How the "asset" scheme is answered, for the web engine whenever it is
  // started.
  void set_asset_handler(WebEngine::SchemeHandler handler);
  // Raises the main window and gives it the focus, when it exists.
  void focus_main_window();
  // The main window's background follows the theme its page shows; set
  // before run(), kept for the shell's life.
  void follow_window_themes(WindowThemes& themes);
  // Whether the web engine has been started.
  bool web_started() const { return web_ != nullptr; }
  // The web engine for windows of other parts (break windows, notices); it
  // starts the engine when it is not running yet. Null when the engine
  // cannot be loaded (said in the log).
  WebEngine* web_engine() { return web(); }

  // ---- any thread ----
  // Asks the application to exit with the code (the app's own quit).
  void quit(int code) override;
  void emit(std::string event, std::string payload_json) override;
  void emit_to(std::string label, std::string event, std::string payload_json) override;
  void show_tray_menu(MenuModel menu, std::string tooltip) override;
  void request_main_window() override;

 private:
  static int on_delete(GtkWidget*, void*, void* self);
  static void on_destroy(GtkWidget*, void* self);
  // Tells the controller, once, that the tray icon is up.
  void tray_up();
  void set_default_icon();
  // Tells the user that the web engine could not be loaded, and why.
  void show_engine_error();
  // The web engine, loaded on first use; null when it cannot be.
  WebEngine* web();

  const ApplicationContext& context_;
  ShellController& controller_;
  const std::filesystem::path data_dir_;
  const bool allow_automation_;
  WebEngine::FormFileReader form_reader_;
  WebEngine::SchemeHandler asset_handler_;
  std::unique_ptr<WebEngine> web_;
  // Why the engine could not be loaded, the last time it was tried.
  std::string web_error_;
  const WindowThemes* themes_ = nullptr;
  std::unique_ptr<TrayIcon> tray_;
  GtkWidget* main_window_ = nullptr;
  GtkWidget* main_view_ = nullptr;
  std::atomic<bool> user_closed_main_{false};
  bool exiting_ = false;
  bool tray_up_ = false;
  unsigned int tray_wait_ = 0;  // the wait for the tray, while it runs
  int exit_code_ = 0;
};

}  // namespace tw
