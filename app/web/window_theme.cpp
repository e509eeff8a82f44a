/*
 * Keeps the theme that each window's page asked for and tells whether that window looks dark,
 * asking the desktop when the page chose none. The command checks its argument, then stores the
 * theme under the calling window's label. Storing calls the listeners, which get only the label
 * and can ask for the result.
 */
#include "app/web/window_theme.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/args.h"

namespace tw {

namespace {
bool contains_dark(const char* text) {
  if (!text) return false;
  std::string s(text);
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.find("dark") != std::string::npos;
}
}  // namespace

bool gtk_prefers_dark() {
  if (contains_dark(g_getenv("GTK_THEME"))) return true;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  bool dark = prefer_dark || contains_dark(theme);
  // g_object_get hands out a copy of the string, which the caller must free.
  g_free(theme);
  return dark;
}

GdkRGBA window_background(bool dark) {
  return dark ? GdkRGBA{25 / 255.0, 25 / 255.0, 24 / 255.0, 1} : GdkRGBA{246 / 255.0, 241 / 255.0, 232 / 255.0, 1};
}

void WindowThemes::set(const std::string& label, WindowTheme theme) {
  // Stored before the listeners are called, so one that asks dark(label) gets the new answer.
  themes_[label] = theme;
  for (const auto& changed : listeners_) changed(label);
}

bool WindowThemes::dark(const std::string& label) const {
  auto it = themes_.find(label);
  WindowTheme theme = it == themes_.end() ? WindowTheme::system : it->second;
  if (theme == WindowTheme::system) return desktop_dark_ && desktop_dark_();
  return theme == WindowTheme::dark;
}

void WindowThemes::on_change(std::function<void(const std::string& label)> changed) {
  listeners_.push_back(std::move(changed));
}

void add_window_theme_command(Dispatcher& d, WindowThemes& themes) {
  d.add("set_window_theme", RunOn::main_thread, [&themes](const CallContext& call, const Json& args) {
    std::optional<std::string> name;
    if (auto f = read_command_args("set_window_theme", args, {optional("theme", name)})) return Reply::fault(*f);
    WindowTheme theme = WindowTheme::system;
    // An empty optional equals neither name, so an absent or null theme stays system. A name that
    // is present but unknown returns a fault before anything is stored.
    if (name == "light") {
      theme = WindowTheme::light;
    } else if (name == "dark") {
      theme = WindowTheme::dark;
    } else if (name) {
      return Reply::fault("invalid arguments for set_window_theme: `theme`: " +
                          unknown_variant(*name, {"light", "dark"}));
    }
    themes.set(call.window_label, theme);
    return Reply::value(Json(nullptr));
  });
}

}  // namespace tw
