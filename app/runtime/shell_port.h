// The two sides of the application. The shell (GTK) owns windows, webviews
// and the tray icon and tells its controller about every moment it reaches;
// the controller (the application: host, commands, events) asks the shell
// for window work through the port. Tests drive the controller with a fake
// port and no display.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/tray/tray_menu.h"
#include "core/result.h"

namespace tw {

class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // ---- any thread ----
  virtual void quit(int code) = 0;
  virtual void emit(std::string event, std::string payload_json) = 0;
  virtual void emit_to(std::string label, std::string event, std::string payload_json) = 0;
  // Replaces the tray menu and its tooltip; the newest call wins.
  virtual void show_tray_menu(MenuModel menu, std::string tooltip) = 0;
  // Brings the main window up, building it when needed.
  virtual void request_main_window() = 0;
  // ---- main thread ----
  virtual void open_main_window() = 0;
  virtual Status create_tray(const std::filesystem::path& icon_dir, const MenuModel& menu,
                             const std::string& tooltip) = 0;
};

class ShellController {
 public:
  virtual ~ShellController() = default;
  // Once, when the event loop is ready. An error stops the start.
  virtual Status setup(ShellPort& shell) = 0;
  // open_main_window was asked for (before the window is shown or built).
  virtual void main_window_opening() = 0;
  // A new main window was built.
  virtual void main_window_built() = 0;
  // The main window is gone (not at exit); user_closed when the user closed it.
  virtual void main_window_gone(bool user_closed) = 0;
  // The exit event: the loop is about to end.
  virtual void exiting() = 0;
  // The tray icon is up (the tray took it, or it had its time to): work
  // that waited for the start to finish may begin.
  virtual void tray_shown() = 0;
  virtual void tray_clicked(const std::string& id) = 0;
  // Files the desktop or a later launch asked us to open.
  virtual void files_opened(std::vector<std::string> paths) = 0;
  // A page's call; reply exactly once, on the main thread.
  virtual void page_call(const std::string& window_label, std::string call,
                         std::function<void(std::string)> reply) = 0;
};

// Gives memory that the allocator holds back to the system after a delay, on
// a thread of its own.
void relieve_memory_later(int seconds);

}  // namespace tw
