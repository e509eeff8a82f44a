// The tray-host probe against a private session bus with a watcher played by
// the test.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/tray_host/tray_host.h"

namespace tw {
namespace {

const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "</interface></node>";

// Answers on a thread of its own while the test's thread makes the call.
struct FakeWatcher {
  std::atomic<bool> host{false};
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  GDBusConnection* connection = nullptr;
  guint object = 0;

  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer data) {
    return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host.load());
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
    object = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                               this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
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
  ~FakeWatcher() {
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

TEST(TrayHost, SeenOnlyWhenTheWatcherReportsAHost) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  EXPECT_FALSE(status_notifier_host_present()) << "no watcher on the bus";
  {
    FakeWatcher watcher;
    watcher.start(g_test_dbus_get_bus_address(bus));
    EXPECT_FALSE(status_notifier_host_present());
    watcher.host = true;
    EXPECT_TRUE(status_notifier_host_present());
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace tw
