/*
 * Runs a private message bus through GTestDBus and plays services on it. FakeService::start
 * connects and registers on the caller's thread, then hands the main context to a worker thread
 * whose loop dispatches the calls to the handlers in spec_. stop undoes this in reverse: it ends
 * the loop, joins the thread, leaves the bus and only then frees loop and context. Because the
 * thread is gone by then, the members need no lock. Setup errors travel as text, where an empty
 * string means success.
 */
#include "platform/testing/dbus_fixture.h"

#include <gtest/gtest.h>

namespace tw::testing {

PrivateBus::PrivateBus(const std::string& service_dir) : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
  // Service folders have to be added before the bus goes up, since the daemon is configured at its
  // start.
  if (!service_dir.empty()) g_test_dbus_add_service_dir(bus_, service_dir.c_str());
  g_test_dbus_up(bus_);
}

PrivateBus::~PrivateBus() {
  g_test_dbus_down(bus_);
  g_object_unref(bus_);
}

const char* PrivateBus::address() const { return g_test_dbus_get_bus_address(bus_); }

namespace {

// GLib's text for `error`, which is freed.
std::string take_text(GError* error) {
  // The message belongs to the error, so it is copied before the error is freed.
  std::string text = error ? error->message : "no reason given";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

void FakeService::start(const std::string& address, Spec spec) {
  // An earlier run must end before spec_ is replaced, because its thread reads the handlers from
  // there.
  stop();
  spec_ = std::move(spec);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // GDBus hands each call to the context that was the thread's default when
  // the object was registered: this one, which only the service's thread runs.
  g_main_context_push_thread_default(context_);
  // Calls that arrive between this and the start of the loop wait in the context and are answered
  // once the thread runs it.
  std::string failed = publish(address);
  g_main_context_pop_thread_default(context_);
  if (failed.empty()) {
    auto started = loop_thread_.start("fake-dbus", [this](const StopSignal&) {
      // The default context is kept per thread, so the push made on the starting thread does not
      // count here.
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    if (!started.ok()) failed = "cannot start its thread: " + started.error();
  }
  if (!failed.empty()) {
    // FAIL returns from the function, so the cleanup has to come first. It also handles a start
    // that got only part of the way.
    stop();
    FAIL() << "the fake " << spec_.name << " " << failed;
  }
}

std::string FakeService::publish(const std::string& address) {
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) return "cannot connect: " + take_text(error);

  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(spec_.xml.c_str(), &error);
  if (!info) return "has bad introspection data: " + take_text(error);
  if (!info->interfaces || !info->interfaces[0]) {
    g_dbus_node_info_unref(info);
    return "has no interface in its introspection data";
  }
  // The empty third slot is the property setter: the fake takes no writes.
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  object_ = g_dbus_connection_register_object(connection_, spec_.path.c_str(), info->interfaces[0], &vtable, this,
                                              nullptr, &error);
  // The registration holds its own reference to the interface, so the parsed data can go whether
  // or not it succeeded.
  g_dbus_node_info_unref(info);
  if (!object_) return "cannot put its object at " + spec_.path + ": " + take_text(error);

  // The name is requested last, so a client that finds the service by its name also finds the
  // object in place.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", spec_.name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return "cannot take its name: " + take_text(error);
  g_variant_unref(reply);
  return {};
}

void FakeService::stop() {
  if (loop_thread_.running()) {
    // Quit from inside the loop: a quit that came before the loop started
    // running would be lost, and the join would wait for ever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    // The context holds its own reference after the attach, so this one can be dropped before the
    // source has run.
    g_source_unref(quit);
    loop_thread_.stop();
  }
  leave_bus();
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  loop_ = nullptr;
  context_ = nullptr;
}

void FakeService::leave_bus() {
  // Start may have failed at any step: without a connection there is nothing to undo, and an id of
  // 0 means no object was registered. Clearing both fields makes a second stop harmless.
  if (!connection_) return;
  if (object_) g_dbus_connection_unregister_object(connection_, object_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  connection_ = nullptr;
  object_ = 0;
}

void FakeService::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  const auto& handler = static_cast<FakeService*>(self)->spec_.method;
  if (!handler) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "the fake serves no methods");
    return;
  }
  // Either return call uses up the invocation, so each path must make exactly one of them.
  g_dbus_method_invocation_return_value(invocation, handler(method, parameters));
}

GVariant* FakeService::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self) {
  const auto& handler = static_cast<FakeService*>(self)->spec_.property;
  if (!handler) {
    // GDBus takes a null value as a failed read and sends the error set here to the caller.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "the fake serves no properties");
    return nullptr;
  }
  return handler(property);
}

}  // namespace tw::testing
