/*
 * Stores the app's picture where the tray host can load it, shows it through an AppIndicator, and
 * turns menu clicks into calls of one handler with the entry's id. Creation fetches the picture,
 * picks a folder, builds the indicator, then gives it a menu and makes it active. The GTK signal
 * handlers reach the shared state through a raw pointer to the Impl, which therefore lives on the
 * heap and keeps its address when the owning pointer moves.
 */
#include "app/tray/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

#include "app/context/context.h"
#include "core/state_file.h"

namespace tw {

namespace {

constexpr const char* kIconName = "tidewell-tray";
// The application's icon as installed into the hicolor theme.
constexpr const char* kInstalledIconName = "com.tidewell.desktop";

}  // namespace

std::string tray_icon_png() {
  // The mark the page build draws: the same picture as the in-app logo and
  // the application menu's icon.
  AssetResponse icon = ApplicationContext::build().resolve("/icon-44.png");
  return icon.status == 200 ? std::move(icon.body) : std::string();
}

TrayIconPlace place_tray_icon(const std::vector<std::filesystem::path>& folders, std::string_view png) {
  for (const auto& folder : folders) {
    std::filesystem::path file = folder / (std::string(kIconName) + ".png");
    // A file longer than the icon is not the icon: no need to read it.
    auto existing = read_state_file(file, png.size());
    // Equal bytes end the search without a write, so a folder that is read-only still serves once
    // it holds the current icon.
    if (existing.ok() && *existing == png) return {folder, kIconName};
    auto written = write_state_file(file, png);
    if (written.ok()) return {folder, kIconName};
    std::fprintf(stderr, "[tray] cannot write %s: %s\n", written.error().path.c_str(), written.error().detail.c_str());
  }
  // Without a folder, create sets no theme path, and the name is looked up in the installed icon
  // theme.
  return {std::nullopt, kInstalledIconName};
}

struct TrayIcon::Impl {
  AppIndicator* indicator = nullptr;
  ClickHandler on_click;
  std::function<void()> on_shown;

  static void connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (!connected || !impl->on_shown) return;
    // Moved out and cleared before the call: a later reconnect finds nothing to run, and a
    // callback that sets a new one through when_shown does not have it wiped afterwards.
    std::function<void()> shown = std::move(impl->on_shown);
    impl->on_shown = nullptr;
    shown();
  }

  static void activated(GtkMenuItem* item, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tw-id"));
    if (id && impl->on_click) impl->on_click(id);
  }

  GtkWidget* render(const std::vector<MenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntry& e : entries) {
      GtkWidget* w = nullptr;
      if (e.kind == MenuEntry::Kind::separator) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(e.text.c_str());
        gtk_widget_set_sensitive(w, e.enabled);
        // The item owns this copy of the id and g_free releases it with the item, so a click does
        // not depend on the MenuEntry still existing.
        g_object_set_data_full(G_OBJECT(w), "tw-id", g_strdup(e.id.c_str()), g_free);
        if (e.kind == MenuEntry::Kind::submenu) {
          // Submenus are rendered by recursion and get no click handler of their own; their rows
          // do.
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), render(e.children));
        } else {
          g_signal_connect(w, "activate", G_CALLBACK(activated), this);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    return menu;
  }
};

Result<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(const std::filesystem::path& icon_dir,
                                                                const MenuModel& menu,
                                                                const std::string& tooltip,
                                                                ClickHandler on_click) {
  std::string png = tray_icon_png();
  if (png.empty()) return Err{std::string("the tray icon could not be drawn")};
  // The user's runtime folder (a memory file system) stands in for a data
  // folder that cannot be written.
  std::vector<std::filesystem::path> folders{icon_dir};
  if (const char* runtime = g_get_user_runtime_dir(); runtime && *runtime) {
    folders.push_back(std::filesystem::path(runtime) / "tidewell-icons");
  }
  TrayIconPlace place = place_tray_icon(folders, png);
  std::unique_ptr<TrayIcon> icon(new TrayIcon());
  icon->impl_ = std::make_unique<Impl>();
  icon->impl_->on_click = std::move(on_click);
  AppIndicator* ind =
      app_indicator_new("tidewell", place.name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // The Impl's indicator is still null here, so the destructor that this return runs has nothing
  // to undo.
  if (!ind) return Err{std::string("the tray icon could not be made")};
  if (place.folder) app_indicator_set_icon_theme_path(ind, place.folder->c_str());
  app_indicator_set_icon_full(ind, place.name.c_str(), tooltip.c_str());
  icon->impl_->indicator = ind;
  g_signal_connect(ind, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(Impl::connection_changed),
                   icon->impl_.get());
  icon->set_menu(menu);
  icon->set_tooltip(tooltip);
  // Activated last, when icon, menu and title are in place; an AppIndicator needs a menu to be
  // shown.
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  return icon;
}

TrayIcon::~TrayIcon() {
  if (impl_ && impl_->indicator) {
    // Disconnected before the status change and the release, so neither can call
    // connection_changed with an Impl that is being destroyed.
    g_signal_handlers_disconnect_by_data(impl_->indicator, impl_.get());
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(impl_->indicator);
  }
}

// Only a connection signal that arrives after this call runs the callback; an earlier one is not
// replayed.
void TrayIcon::when_shown(std::function<void()> shown) { impl_->on_shown = std::move(shown); }

void TrayIcon::set_menu(const MenuModel& menu) {
  app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->render(menu)));
}

void TrayIcon::set_tooltip(const std::string& text) { app_indicator_set_title(impl_->indicator, text.c_str()); }

}  // namespace tw
