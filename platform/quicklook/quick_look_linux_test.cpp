// The desktop panel against a private session bus: with GNOME's previewer on
// the bus (played here by a small service of the test), without it, and with
// the app's own window standing in.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/quicklook/quick_look.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

const char* kIntrospection =
    "<node><interface name='org.gnome.NautilusPreviewer2'>"
    "<method name='ShowFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='b' direction='in'/></method>"
    "<method name='Close'/>"
    "<property name='Visible' type='b' access='read'/>"
    "</interface></node>";

// Plays the previewer: remembers what it was asked to show and answers
// "Visible" as the test says.
struct FakePreviewer {
  std::vector<std::string> shown;
  bool visible = false;
  GDBusConnection* connection = nullptr;
  guint object = 0;
  guint name = 0;

  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePreviewer*>(data);
    if (std::string(name) == "ShowFile") {
      const gchar* uri = nullptr;
      const gchar* handle = nullptr;
      gboolean close = FALSE;
      g_variant_get(params, "(&s&sb)", &uri, &handle, &close);
      self->shown.push_back(uri);
      self->visible = true;
    } else {
      self->visible = false;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer data) {
    return g_variant_new_boolean(static_cast<FakePreviewer*>(data)->visible);
  }

  void start(const char* address) {
    connection = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {method, property, nullptr, {}};
    object = g_dbus_connection_register_object(connection, "/org/gnome/NautilusPreviewer", info->interfaces[0],
                                               &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    name = g_bus_own_name_on_connection(connection, "org.gnome.NautilusPreviewer", G_BUS_NAME_OWNER_FLAGS_NONE,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  void stop() {
    if (!connection) return;
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(connection, object);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    connection = nullptr;
  }
};

// Runs the main loop until `done` holds or a few seconds have passed.
template <class F>
bool pump_until(F done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class DesktopPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void TearDown() override {
    previewer.stop();
    set_own_preview_window({});
  }

  static GTestDBus* bus_;
  FakePreviewer previewer;
  std::unique_ptr<QuickLook> quick_look = make_system_quick_look();
  int closed = 0;
  std::optional<Message> failed;

  void open(const std::string& path) {
    quick_look->open(path, [this] { ++closed; }, [this](Message e) { failed = std::move(e); });
  }
};
GTestDBus* DesktopPanel::bus_ = nullptr;

TEST_F(DesktopPanel, ShowsFilesInGnomesPreviewerAndSeesItClose) {
  previewer.start(g_test_dbus_get_bus_address(bus_));
  open("/tmp/some file.txt");
  ASSERT_TRUE(pump_until([&] { return !previewer.shown.empty() && quick_look->waiting(); }));
  EXPECT_EQ(previewer.shown, (std::vector<std::string>{"file:///tmp/some%20file.txt"}));
  EXPECT_FALSE(failed);
  // Two watch steps while it stays up, then the user closes it.
  std::this_thread::sleep_for(1100ms);
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(closed, 0);
  previewer.visible = false;
  ASSERT_TRUE(pump_until([&] { return closed == 1; }));
  EXPECT_FALSE(quick_look->waiting());
}

TEST_F(DesktopPanel, WithoutAPreviewerTheAppsOwnWindowStandsIn) {
  open("/tmp/a.txt");
  ASSERT_TRUE(pump_until([&] { return failed.has_value(); }));
  EXPECT_EQ(failed->key(), "error.search.preview_failed");

  std::vector<std::string> shown;
  bool visible = false;
  set_own_preview_window({[&](const std::string& p) -> Status {
                            shown.push_back(p);
                            visible = true;
                            return {};
                          },
                          [&] { return visible; }});
  failed.reset();
  open("/tmp/b.txt");
  ASSERT_TRUE(pump_until([&] { return quick_look->waiting(); }));
  EXPECT_EQ(shown, (std::vector<std::string>{"/tmp/b.txt"}));
  visible = false;
  ASSERT_TRUE(pump_until([&] { return closed == 1; }));
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace tw
