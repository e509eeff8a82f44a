/*
 * Reads how long the user has been idle over D-Bus, trying two services on the session bus and
 * then the login session's properties on the system bus. The first source that gives a figure
 * wins, and a source that fails in any way simply yields nothing. Each reading opens and closes
 * its own connections, so readings share no state. What has to be remembered between them is kept
 * by the caller in an `IdleWitness`.
 */
#include "platform/probes/wayland_idle.h"

#include <gio/gio.h>

#include <ctime>

#include "platform/probes/probes.h"

namespace tw {

namespace {

// Bounds each method call, not the connecting. A reading that runs through two session services
// and two login properties can wait on four calls, about 1.2 s.
constexpr int kCallTimeoutMs = 300;

// Opens a connection of its own instead of GIO's shared one, so that it may be closed after the
// reading. Null when there is no address or connecting fails; otherwise the caller must pass it to
// disconnect().
GDBusConnection* connect(GBusType type) {
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

void disconnect(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// One call's reply, or null.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* args, const char* reply_type) {
  // NO_AUTO_START keeps the question from launching a service that is not running. A reply of
  // another type than `reply_type` also comes back as null.
  return g_dbus_connection_call_sync(bus, name, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
}

std::optional<double> mutter(GDBusConnection* bus) {
  GVariant* reply = call(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                         "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, "(t)");
  if (!reply) return std::nullopt;
  guint64 ms = 0;
  g_variant_get(reply, "(t)", &ms);
  g_variant_unref(reply);
  return checked_idle(static_cast<double>(ms) / 1000.0);
}

// KDE answers in milliseconds.
std::optional<double> screensaver(GDBusConnection* bus) {
  GVariant* reply = call(bus, "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
                         "GetSessionIdleTime", nullptr, "(u)");
  if (!reply) return std::nullopt;
  guint32 ms = 0;
  // g_variant_get writes exactly the width the format names, so "u" needs a guint32 and "t" a
  // guint64.
  g_variant_get(reply, "(u)", &ms);
  g_variant_unref(reply);
  return checked_idle(static_cast<double>(ms) / 1000.0);
}

// The value comes back with a reference that the caller must release.
std::optional<GVariant*> session_property(GDBusConnection* bus, const char* name, const char* type) {
  GVariant* reply = call(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.login1.Session", name), "(v)");
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // The variant may hold any type, and the typed getters used by the caller are only valid on the
  // matching one.
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE(type))) {
    if (value) g_variant_unref(value);
    return std::nullopt;
  }
  return value;
}

CompositorIdle logind(GDBusConnection* bus) {
  auto hint = session_property(bus, "IdleHint", "b");
  if (!hint) return {};
  bool idle = g_variant_get_boolean(*hint);
  g_variant_unref(*hint);
  uint64_t since = 0;
  // The start time matters only while the hint is on. If it cannot be read then, the whole reading
  // is dropped rather than reported as zero.
  if (idle) {
    auto since_value = session_property(bus, "IdleSinceHint", "t");
    if (!since_value) return {};
    since = g_variant_get_uint64(*since_value);
    g_variant_unref(*since_value);
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  return {logind_idle(idle, since, now), IdleSource::logind, idle};
}

}  // namespace

std::optional<double> logind_idle(bool idle_hint, uint64_t since_us, uint64_t now_us) {
  if (!idle_hint) return 0.0;
  // The unsigned subtraction would wrap to a huge figure if the clock had been set back behind
  // `since_us`, so that case counts as 0.
  return static_cast<double>(now_us > since_us ? now_us - since_us : 0) / 1e6;
}

CompositorIdle read_compositor_idle() {
  if (GDBusConnection* session = connect(G_BUS_TYPE_SESSION)) {
    CompositorIdle out;
    if (auto seconds = mutter(session)) out = {seconds, IdleSource::mutter};
    else if (auto seconds = screensaver(session)) out = {seconds, IdleSource::screensaver};
    disconnect(session);
    if (out.seconds) return out;
  }
  CompositorIdle out;
  if (GDBusConnection* system = connect(G_BUS_TYPE_SYSTEM)) {
    out = logind(system);
    disconnect(system);
  }
  return out;
}

std::optional<double> compositor_idle_seconds() { return read_compositor_idle().seconds; }

void IdleWitness::note(const CompositorIdle& reading) {
  // Done before the switch so that the reading that first carries the hint already counts as seen.
  // The flag is never cleared.
  if (reading.hint_set) hint_ever_set_ = true;
  bool seen = false;
  switch (reading.source) {
    case IdleSource::mutter:
    case IdleSource::screensaver:
      seen = true;
      break;
    case IdleSource::logind:
      seen = hint_ever_set_;
      break;
    case IdleSource::none:
      break;
  }
  // -1 stands for no reading yet, so one atomic holds all three answers.
  seen_ = seen ? 1 : 0;
}

std::optional<bool> IdleWitness::seen() const {
  // Loaded once, so both tests below look at the same value even while another thread calls
  // note().
  int seen = seen_;
  if (seen < 0) return std::nullopt;
  return seen == 1;
}

}  // namespace tw
