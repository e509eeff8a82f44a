// The compositor's idle time against a private bus on which the test plays
// Mutter, the ScreenSaver interface and logind in turn.
#include "platform/probes/wayland_idle.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace tw {
namespace {

TEST(WaylandIdle, SessionType) {
  EXPECT_TRUE(wayland_session("wayland", std::nullopt));
  EXPECT_FALSE(wayland_session("x11", "wayland-0")) << "the session type decides when set";
  EXPECT_TRUE(wayland_session(std::nullopt, "wayland-0"));
  EXPECT_FALSE(wayland_session(std::nullopt, ""));
  EXPECT_FALSE(wayland_session(std::nullopt, std::nullopt));
}

TEST(WaylandIdle, LogindHint) {
  EXPECT_EQ(logind_idle(false, 0, 5'000'000), 0.0);
  EXPECT_EQ(logind_idle(true, 2'000'000, 5'000'000), 3.0);
  EXPECT_EQ(logind_idle(true, 9'000'000, 5'000'000), 0.0) << "a hint from the future counts as just now";
}

// One service on the bus: an object answering one method or properties,
// served from a thread of its own while the test's thread calls.
struct FakeService {
  std::function<GVariant*(const std::string& method)> on_method;
  std::function<GVariant*(const std::string& property)> on_property;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  GDBusConnection* connection = nullptr;
  guint object = 0;

  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data) {
    g_dbus_method_invocation_return_value(invocation, static_cast<FakeService*>(data)->on_method(name));
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    return static_cast<FakeService*>(data)->on_property(name);
  }

  void start(const char* address, const char* bus_name, const char* path, const char* xml) {
    g_main_context_push_thread_default(context);
    connection = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    ASSERT_NE(info, nullptr);
    static const GDBusInterfaceVTable vtable = {method, property, nullptr, {}};
    object = g_dbus_connection_register_object(connection, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", bus_name, 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    g_main_context_pop_thread_default(context);
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }
  ~FakeService() {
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

class CompositorIdle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // logind lives on the system bus; here the same private bus plays it.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_test_dbus_get_bus_address(bus_), TRUE);
  }
  static void TearDownTestSuite() {
    g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  static const char* address() { return g_test_dbus_get_bus_address(bus_); }
  static GTestDBus* bus_;
};
GTestDBus* CompositorIdle::bus_ = nullptr;

TEST_F(CompositorIdle, NoSourceGivesNoInformation) { EXPECT_EQ(compositor_idle_seconds(), std::nullopt); }

TEST_F(CompositorIdle, MutterFirstInMilliseconds) {
  FakeService mutter;
  mutter.on_method = [](const std::string&) { return g_variant_new("(t)", guint64(42'500)); };
  mutter.start(address(), "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
               "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
               "<method name='GetIdletime'><arg type='t' direction='out'/></method></interface></node>");
  FakeService kde;
  kde.on_method = [](const std::string&) { return g_variant_new("(u)", guint32(1'000)); };
  kde.start(address(), "org.freedesktop.ScreenSaver", "/ScreenSaver",
            "<node><interface name='org.freedesktop.ScreenSaver'>"
            "<method name='GetSessionIdleTime'><arg type='u' direction='out'/></method></interface></node>");
  EXPECT_EQ(compositor_idle_seconds(), 42.5);
}

TEST_F(CompositorIdle, ScreenSaverInterfaceWithoutMutter) {
  FakeService kde;
  kde.on_method = [](const std::string&) { return g_variant_new("(u)", guint32(7'000)); };
  kde.start(address(), "org.freedesktop.ScreenSaver", "/ScreenSaver",
            "<node><interface name='org.freedesktop.ScreenSaver'>"
            "<method name='GetSessionIdleTime'><arg type='u' direction='out'/></method></interface></node>");
  EXPECT_EQ(compositor_idle_seconds(), 7.0);
}

TEST_F(CompositorIdle, LogindHintLast) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  guint64 since = (guint64(ts.tv_sec) - 600) * 1000000u;
  bool idle = true;
  FakeService logind;
  logind.on_property = [&](const std::string& name) -> GVariant* {
    if (name == "IdleHint") return g_variant_new_boolean(idle);
    return g_variant_new_uint64(since);
  };
  logind.start(address(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
               "<node><interface name='org.freedesktop.login1.Session'>"
               "<property name='IdleHint' type='b' access='read'/>"
               "<property name='IdleSinceHint' type='t' access='read'/></interface></node>");
  auto seconds = compositor_idle_seconds();
  ASSERT_TRUE(seconds.has_value());
  EXPECT_GE(*seconds, 600.0);
  EXPECT_LT(*seconds, 660.0);
  idle = false;
  EXPECT_EQ(compositor_idle_seconds(), 0.0);
}

}  // namespace
}  // namespace tw
