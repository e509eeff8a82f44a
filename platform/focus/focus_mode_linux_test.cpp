// The desktop's Do Not Disturb switch against a private session bus with a
// notification daemon played by the test, and GNOME's setting in memory.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/focus/focus_mode.h"

namespace tw {
namespace {

const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<property name='Inhibited' type='b' access='read'/>"
    "</interface></node>";

// The daemon answers on a thread of its own, with its own main context, while
// the test's thread makes the blocking call.
struct FakeDaemon {
  std::atomic<bool> inhibited{false};
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  GDBusConnection* connection = nullptr;
  guint object = 0;

  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer data) {
    return g_variant_new_boolean(static_cast<FakeDaemon*>(data)->inhibited.load());
  }

  void start(const char* address) {
    g_main_context_push_thread_default(context);
    connection = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, property, nullptr, {}};
    object = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                               &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    g_main_context_pop_thread_default(context);
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }
  ~FakeDaemon() {
    if (thread.joinable()) {
      // Quit from inside the loop: a quit that came before the loop started
      // running would be lost, and the join would wait for ever.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, context);
      g_source_unref(quit);
      thread.join();
    }
    if (connection) {
      g_dbus_connection_unregister_object(connection, object);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

class DesktopFocusMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  static bool has_gnome_schema() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", TRUE)
                                     : nullptr;
    if (schema) g_settings_schema_unref(schema);
    return schema != nullptr;
  }
  static void set_banners(bool on) {
    GSettings* s = g_settings_new("org.gnome.desktop.notifications");
    g_settings_set_boolean(s, "show-banners", on);
    g_object_unref(s);
  }
  static GTestDBus* bus_;
  std::unique_ptr<FocusModeSource> source = make_desktop_focus_mode();
};
GTestDBus* DesktopFocusMode::bus_ = nullptr;

TEST_F(DesktopFocusMode, NoDaemonOnTheBusCountsAsOff) {
  if (has_gnome_schema()) set_banners(true);
  EXPECT_FALSE(source->focus_mode());
}

TEST_F(DesktopFocusMode, FollowsTheDaemonsInhibitedProperty) {
  if (has_gnome_schema()) set_banners(true);
  FakeDaemon daemon;
  daemon.start(g_test_dbus_get_bus_address(bus_));
  EXPECT_FALSE(source->focus_mode());
  daemon.inhibited = true;
  EXPECT_TRUE(source->focus_mode());
}

TEST_F(DesktopFocusMode, GnomesBannersSwitchedOffMeanDoNotDisturb) {
  if (!has_gnome_schema()) GTEST_SKIP() << "GNOME's notification schema is not installed";
  set_banners(false);
  EXPECT_TRUE(source->focus_mode());
  set_banners(true);
  EXPECT_FALSE(source->focus_mode());
}

}  // namespace
}  // namespace tw
