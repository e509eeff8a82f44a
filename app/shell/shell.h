// The desktop side of the application: the GTK main loop, the main window
// and its webview, the tray icon, the delivery of events to the pages, and
// the exit. What the application does at each of these moments (starting
// modules, counting usage, answering commands) is its controller's business;
// the shell only owns the windows. Every method that says "any thread" may be
// called from any thread; the rest are main-thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context/context.h"
#include "app/shell/web_host.h"
#include "app/tray/tray_icon.h"
#include "app/tray/tray_menu.h"
#include "core/result.h"

typedef struct _GtkWidget GtkWidget;

namespace tw {

class Shell;

// The application's side of every moment the shell reaches.
class ShellController {
 public:
  virtual ~ShellController() = default;
  // Once, when the event loop is ready. An error stops the start.
  virtual Status setup(Shell& shell) = 0;
  // open_main_window was asked for (before the window is shown or built).
  virtual void main_window_opening() = 0;
  // A new main window was built.
  virtual void main_window_built() = 0;
  // The main window is gone (not at exit); user_closed when the user closed it.
  virtual void main_window_gone(bool user_closed) = 0;
  // The exit event: the loop is about to end.
  virtual void exiting() = 0;
  virtual void tray_clicked(const std::string& id) = 0;
  // Files the desktop or a later launch asked us to open.
  virtual void files_opened(std::vector<std::string> paths) = 0;
  // A page's call; reply exactly once, on the main thread.
  virtual void page_call(const std::string& window_label, std::string call,
                         std::function<void(std::string)> reply) = 0;
};

class Shell {
 public:
  Shell(const ApplicationContext& context, const std::filesystem::path& data_dir, ShellController& controller,
        bool allow_automation);
  ~Shell();

  // Runs the event loop: setup first, then until quit. Returns the exit code.
  int run();

  // ---- main thread ----
  void open_main_window();
  bool has_main_window() const { return main_window_ != nullptr; }
  // The tray icon, made once by setup.
  Status create_tray(const std::filesystem::path& icon_dir, const MenuModel& menu, const std::string& tooltip);
  WebHost& web() { return *web_; }

  // ---- any thread ----
  // Asks the application to exit with the code (the app's own quit).
  void quit(int code);
  void emit(std::string event, std::string payload_json);
  void emit_to(std::string label, std::string event, std::string payload_json);
  // Replaces the tray menu and tooltip; the newest call wins.
  void show_tray_menu(MenuModel menu, std::string tooltip);
  // Brings the main window up (building it when needed).
  void request_main_window();
  // Gives memory the allocator holds back to the system after a delay.
  static void relieve_memory_later(int seconds);

 private:
  static int on_delete(GtkWidget*, void*, void* self);
  static void on_destroy(GtkWidget*, void* self);
  void set_default_icon();

  const ApplicationContext& context_;
  ShellController& controller_;
  std::unique_ptr<WebHost> web_;
  std::unique_ptr<TrayIcon> tray_;
  GtkWidget* main_window_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  std::atomic<bool> user_closed_main_{false};
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace tw
