// The tray-host probe against a private session bus with a watcher played by
// the test.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/testing/dbus_fixture.h"
#include "platform/tray_host/tray_host.h"

namespace tw {
namespace {

const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "</interface></node>";

TEST(TrayHost, SeenOnlyWhenTheWatcherReportsAHost) {
  testing::PrivateBus bus;
  EXPECT_FALSE(status_notifier_host_present()) << "no watcher on the bus";
  // The watcher's property is read on the service's thread while the test's
  // thread makes the blocking call.
  std::atomic<bool> host{false};
  testing::FakeService watcher;
  watcher.start(bus.address(), {.name = "org.kde.StatusNotifierWatcher",
                                .path = "/StatusNotifierWatcher",
                                .xml = kIntrospection,
                                .property = [&](const std::string&) { return g_variant_new_boolean(host.load()); }});
  EXPECT_FALSE(status_notifier_host_present());
  host = true;
  EXPECT_TRUE(status_notifier_host_present());
}

}  // namespace
}  // namespace tw
