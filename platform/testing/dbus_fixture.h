// D-Bus for tests of desktop integrations: a private bus of the test's own,
// and services on it played by the test. Nothing here touches the user's
// session bus, so the tests run the same on a desktop, in CI and in a
// container without one.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "core/thread.h"

namespace tw::testing {

// A message bus started for the test (a dbus-daemon of its own) and named as
// the session bus (DBUS_SESSION_BUS_ADDRESS) while the value lives. When it
// goes, the daemon is stopped and GLib forgets its shared session-bus
// connection, so code that asks for the session bus afterwards meets the next
// private bus, not this dead one. The bus starts on demand the services that
// `service_dir` describes (".service" files), if one is given.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& service_dir = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const char* address() const;

 private:
  GTestDBus* bus_;
};

// A service played by the test: one object serving the first interface of
// `xml`, on a connection of its own that holds the well-known `name`. It
// answers on a thread of its own, with its own main context, so the test's
// thread may make blocking calls to it; the handlers run on that thread.
//
//   FakeService watcher;
//   watcher.start(bus.address(), {.name = "org.kde.StatusNotifierWatcher", .path = "/StatusNotifierWatcher",
//                                 .xml = kIntrospection,
//                                 .property = [&](const std::string&) { return g_variant_new_boolean(host); }});
class FakeService {
 public:
  struct Spec {
    std::string name;  // the well-known name it takes on the bus
    std::string path;  // where the object stands
    std::string xml;   // introspection data; the first interface is served
    // A method call's reply (a tuple, or nullptr for none); without a
    // handler every call fails as an unknown method.
    std::function<GVariant*(const std::string& method, GVariant* parameters)> method = {};
    // A property's value; without a handler every read fails as an unknown
    // property.
    std::function<GVariant*(const std::string& property)> property = {};
  };

  FakeService() = default;
  ~FakeService() { stop(); }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Connects to the bus at `address`, puts the object there and takes the
  // name; it answers from the moment this returns. A step that fails is a
  // fatal failure of the test, and the service stays stopped.
  void start(const std::string& address, Spec spec);
  // Stops answering and leaves the bus: the loop ends first, so no handler
  // runs once the connection closes. Does nothing when not started.
  void stop();

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer self);
  // Connects and publishes; the empty string, or what went wrong.
  std::string publish(const std::string& address);
  void leave_bus();

  Spec spec_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint object_ = 0;
  Worker loop_thread_;
};

}  // namespace tw::testing
