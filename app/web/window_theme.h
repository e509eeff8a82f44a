// The appearance the page of each window asked for (through
// `__tidewell.window.setTheme`): light, dark, or none, which follows the
// desktop. The parts of a window that the page does not paint (its
// background before the page's first paint, behind a page that is still
// loading) follow it, so a window of the app looks the way the user chose in
// the app. Main thread only.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ipc/dispatcher.h"

namespace tw {

enum class WindowTheme { system, light, dark };

// Whether the desktop asks GTK applications for the dark appearance (the
// dark variant preferred, or a dark theme), which the pages follow too.
bool gtk_prefers_dark();

// The background of the app's windows, the same as their pages' own.
GdkRGBA window_background(bool dark);

class WindowThemes {
 public:
  explicit WindowThemes(std::function<bool()> desktop_dark = gtk_prefers_dark)
      : desktop_dark_(std::move(desktop_dark)) {}

  void set(const std::string& label, WindowTheme theme);
  // Whether the window with this label looks dark: as its page asked, or as
  // the desktop prefers when it asked for none.
  bool dark(const std::string& label) const;
  // Called after every theme a page sets, with its window's label.
  void on_change(std::function<void(const std::string& label)> changed);

 private:
  std::function<bool()> desktop_dark_;
  std::map<std::string, WindowTheme> themes_;
  std::vector<std::function<void(const std::string&)>> listeners_;
};

// "set_window_theme" {theme: "light", "dark" or null}: the theme of the
// calling page's own window.
void add_window_theme_command(Dispatcher& d, WindowThemes& themes);

}  // namespace tw
