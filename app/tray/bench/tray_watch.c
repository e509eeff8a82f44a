// A stand-in for the desktop's tray on a bare session bus: it owns
// org.kde.StatusNotifierWatcher, says a host is there, and prints one line
// per icon that registers: "<CLOCK_REALTIME ns> <pid of the program> <its bus
// name> <what it registered>" (an object path, or a bus name), taken as the
// call arrives. The shell benchmark reads those lines to time a start to the
// moment its icon is registered; the end-to-end tests, to find the icon and
// read its menu. It runs until it is killed.
#include <gio/gio.h>
#include <stdio.h>
#include <time.h>

static const char kXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    guint32 pid = 0;
    const gchar* item = NULL;
    g_variant_get(params, "(&s)", &item);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
    if (reply) {
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
    }
    printf("%lld %u %s %s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, pid, sender, item);
    fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_property(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                             const gchar* property, GError** error, gpointer data) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(NULL, 0);
}

static void on_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
  static const GDBusInterfaceVTable vtable = {on_method, on_property, NULL, {0}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(node);
}

static void on_name(GDBusConnection* bus, const gchar* name, gpointer data) {
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
  fprintf(stderr, "tray_watch: could not own %s\n", name);
  g_main_loop_quit(data);
}

int main(void) {
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, loop, NULL);
  g_main_loop_run(loop);
  return 1;
}
