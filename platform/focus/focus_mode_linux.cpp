/*
 * Asks the desktop for its Do Not Disturb state, blocking the caller until there is an answer. The
 * settings switch is read first, and banners switched off settle the matter without touching the
 * bus. Otherwise the daemon's property is fetched and both answers go through focus_mode_from. No
 * state is kept between calls.
 */
#include <gio/gio.h>

#include <memory>

#include "platform/focus/focus_mode.h"

namespace tw {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.notifications";
// Bounds the property call alone, not the connecting before it or the closing after it.
constexpr int kCallTimeoutMs = 500;

// GNOME's switch, when its schema is installed (reading a missing schema
// would abort the process).
std::optional<bool> show_banners() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return std::nullopt;
  // The key needs its own check: reading a key its schema lacks aborts the process too.
  bool has_key = g_settings_schema_has_key(schema, "show-banners");
  g_settings_schema_unref(schema);
  if (!has_key) return std::nullopt;
  GSettings* settings = g_settings_new(kSchema);
  bool value = g_settings_get_boolean(settings, "show-banners");
  g_object_unref(settings);
  return value;
}

// The notification daemon's "Inhibited" property. A connection of its own
// each time: asked only when a break is due, and never tied to a bus that
// has gone away.
std::optional<bool> daemon_inhibited() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return std::nullopt;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus) return std::nullopt;
  std::optional<bool> out;
  // NO_AUTO_START keeps the question from launching a daemon that is not running. GLib checks the
  // reply against "(v)", so another shape comes back as null.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.Notifications", "Inhibited"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The variant may hold another type than a boolean; the answer then stays unknown.
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return out;
}

class DesktopFocusMode final : public FocusModeSource {
 public:
  bool focus_mode() override {
    std::optional<bool> banners = show_banners();
    if (banners && !*banners) return true;
    return focus_mode_from(banners, daemon_inhibited());
  }
};

}  // namespace

std::unique_ptr<FocusModeSource> make_desktop_focus_mode() { return std::make_unique<DesktopFocusMode>(); }

}  // namespace tw
