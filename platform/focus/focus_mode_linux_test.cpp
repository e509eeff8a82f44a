// The desktop's Do Not Disturb switch against a private session bus with a
// notification daemon played by the test, and GNOME's setting in memory.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/focus/focus_mode.h"
#include "platform/testing/dbus_fixture.h"

namespace tw {
namespace {

const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<property name='Inhibited' type='b' access='read'/>"
    "</interface></node>";

// The daemon's "Inhibited" property, read on the service's thread while the
// test's thread makes the blocking call.
struct FakeDaemon {
  std::atomic<bool> inhibited{false};
  testing::FakeService service;  // after what it reads, so it stops first

  void start(const char* address) {
    service.start(address, {.name = "org.freedesktop.Notifications",
                            .path = "/org/freedesktop/Notifications",
                            .xml = kIntrospection,
                            .property = [this](const std::string&) { return g_variant_new_boolean(inhibited.load()); }});
  }
};

class DesktopFocusMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    bus_ = std::make_unique<testing::PrivateBus>();
  }
  static void TearDownTestSuite() { bus_.reset(); }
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
  static inline std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<FocusModeSource> source = make_desktop_focus_mode();
};

TEST_F(DesktopFocusMode, NoDaemonOnTheBusCountsAsOff) {
  if (has_gnome_schema()) set_banners(true);
  EXPECT_FALSE(source->focus_mode());
}

TEST_F(DesktopFocusMode, FollowsTheDaemonsInhibitedProperty) {
  if (has_gnome_schema()) set_banners(true);
  FakeDaemon daemon;
  daemon.start(bus_->address());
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
