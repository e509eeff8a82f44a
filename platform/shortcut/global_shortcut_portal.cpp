// The desktop portal's GlobalShortcuts service. Each bound shortcut has a
// session of its own: CreateSession, then BindShortcuts with one shortcut
// whose preferred trigger is ours. Both answer through a Response signal on a
// request object whose path we know before calling (it is made from our bus
// name and a token we choose), so we listen first and call second. The
// answers arrive later, possibly after the user confirmed a dialog, so bind()
// returns once the portal took the request, and the answer comes through the
// sink: `confirmed`, or `lost` for a refusal or a session closed afterwards.
// Before the first call the program registers its app id with the portal's
// host registry (once per connection, as the portal wants it). A portal that
// restarts (its name gets a new owner) has forgotten both the registration
// and the sessions: we register again and open every binding anew.
// A missing service, or a portal that will not give us a session, means the
// desktop has no global shortcuts for us: those failures say so
// (`shortcuts_unavailable`), so that nobody is told another program has the
// key; nor when the desktop takes back a shortcut it granted
// (`shortcut_withdrawn`).
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "platform/shortcut/global_shortcut.h"

namespace tw {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsIface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRegistryIface = "org.freedesktop.host.portal.Registry";
constexpr int kCallTimeoutMs = 5000;

Message portal_error(std::string detail) { return Message("error.unknown").with("detail", detail); }

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::string next_token() {
  static std::atomic<unsigned> counter{0};
  return "tidewell_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

class PortalShortcuts;

struct Binding {
  PortalShortcuts* owner = nullptr;
  bool alive = true;
  Shortcut shortcut;
  std::string id;
  ShortcutSink sink;
  PressGate gate;
  std::string session;
  std::vector<guint> subscriptions;
  // Counts the sessions opened for this binding: an answer to an earlier one
  // (from a portal that has since restarted) is not this session's.
  unsigned attempt = 0;
  // The portal's answer to BindShortcuts came: a failed reply to the call
  // itself (the portal went right after answering) changes nothing then.
  bool answered = false;
};
using BindingRef = std::shared_ptr<Binding>;

class PortalShortcuts final : public GlobalShortcuts {
 public:
  explicit PortalShortcuts(PortalOptions options) : options_(std::move(options)) {}
  ~PortalShortcuts() override {
    for (auto& [id, binding] : bindings_) drop(binding);
    bindings_.clear();
    if (watch_) g_bus_unwatch_name(watch_);
    if (bus_) g_object_unref(bus_);
  }

  bool answers_at_once() const override { return false; }

  Result<Bound> bind(const Shortcut& shortcut, ShortcutSink sink) override {
    std::string id = shortcut_id(shortcut);
    if (auto it = bindings_.find(id); it != bindings_.end()) {
      it->second->sink = std::move(sink);
      return Bound::now;
    }
    TW_TRY(connect());
    register_app();
    TW_TRY(check_portal());

    auto binding = std::make_shared<Binding>();
    binding->owner = this;
    binding->shortcut = shortcut;
    binding->id = id;
    binding->sink = std::move(sink);
    if (Status opened = open_session(binding); !opened.ok()) {
      drop(binding);
      return opened.error();
    }
    bindings_.emplace(id, binding);
    return Bound::later;
  }

  Status unbind(const Shortcut& shortcut) override {
    auto it = bindings_.find(shortcut_id(shortcut));
    if (it == bindings_.end()) return {};
    BindingRef binding = it->second;
    bindings_.erase(it);
    drop(binding);
    return {};
  }

 private:
  // One id per trigger: a desktop remembers the trigger the user gave an id,
  // so a different key must not reuse the id of the old one.
  static std::string shortcut_id(const Shortcut& shortcut) {
    std::string id = portal_trigger(shortcut);
    for (char& c : id) {
      if (c == '+') c = '-';
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return id;
  }

  // Asks for a session; the answer comes to on_session_created.
  Status open_session(const BindingRef& binding) {
    ++binding->attempt;
    binding->answered = false;
    std::string token = next_token();
    listen_response(binding, token, &PortalShortcuts::on_session_created);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kShortcutsIface, "CreateSession",
                                                  g_variant_new("(a{sv})", &opts), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      return shortcuts_unavailable_error("the desktop portal would not open a shortcut session: " +
                                         take_error(error));
    }
    g_variant_unref(reply);
    return {};
  }

  Status connect() {
    if (bus_) return {};
    GError* error = nullptr;
    if (options_.bus_address.empty()) {
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
      bus_ = g_dbus_connection_new_for_address_sync(
          options_.bus_address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (!bus_) return shortcuts_unavailable_error("no session bus: " + take_error(error));
    // The request paths carry our unique name, ':' dropped and '.' as '_'.
    std::string name = g_dbus_connection_get_unique_name(bus_);
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    sender_ = name;
    watch_ = g_bus_watch_name_on_connection(bus_, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &PortalShortcuts::on_portal_appeared, nullptr, this, nullptr);
    return {};
  }

  // The first owner seen is the one our calls went to (or started); a later,
  // different one is the portal started again.
  static void on_portal_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    std::string was = std::exchange(self->portal_owner_, owner);
    if (!was.empty() && was != owner) self->portal_restarted();
  }

  void portal_restarted() {
    registered_ = false;
    if (bindings_.empty()) return;
    register_app();
    std::vector<BindingRef> open;
    for (const auto& [id, binding] : bindings_) open.push_back(binding);
    for (const BindingRef& binding : open) {
      if (!binding->alive) continue;
      // The old session went with the old portal: nothing to close.
      forget_session(binding);
      binding->gate.reset();
      if (Status opened = open_session(binding); !opened.ok()) {
        fail(binding, *opened.error().param("detail"), Failure::unavailable);
      }
    }
  }

  // Tells the portal who we are, before any other call on the connection
  // (it ties the app id to the connection on the first request). A portal
  // older than the registry has no such method; it needs no app id, so a
  // failure here is never one of ours to report. Where no portal answered
  // at all, the next bind tries again: one that starts later needs it.
  void register_app() {
    if (registered_ || options_.app_id.empty()) return;
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kRegistryIface, "Register",
                                                  g_variant_new("(sa{sv})", options_.app_id.c_str(), &opts),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      registered_ = true;
      return;
    }
    registered_ = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
    g_error_free(error);
  }

  // A desktop without the service answers the property read with an error.
  Status check_portal() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcutsIface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (!reply) return shortcuts_unavailable_error("the desktop offers no global shortcuts portal: " + take_error(error));
    g_variant_unref(reply);
    return {};
  }

  using ResponseHandler = void (PortalShortcuts::*)(const BindingRef&, guint32 code, GVariant* results);

  struct Listener {
    BindingRef binding;
    ResponseHandler handler;
  };

  static void free_listener(gpointer data) { delete static_cast<Listener*>(data); }

  guint subscribe(const BindingRef& binding, const char* iface, const char* member, const std::string& path,
                  GDBusSignalCallback callback, ResponseHandler handler = nullptr) {
    guint sub = g_dbus_connection_signal_subscribe(bus_, kPortal, iface, member, path.c_str(), nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, callback,
                                                   new Listener{binding, handler}, &PortalShortcuts::free_listener);
    binding->subscriptions.push_back(sub);
    return sub;
  }

  void listen_response(const BindingRef& binding, const std::string& token, ResponseHandler handler) {
    std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
    subscribe(binding, "org.freedesktop.portal.Request", "Response", path, &PortalShortcuts::on_response, handler);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    BindingRef binding = listener->binding;
    if (!binding->alive || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    (binding->owner->*(listener->handler))(binding, code, results);
    g_variant_unref(results);
  }

  void on_session_created(const BindingRef& binding, guint32 code, GVariant* results) {
    if (code != 0) return fail(binding, "the desktop refused a shortcut session", Failure::unavailable);
    const char* session = nullptr;
    if (!g_variant_lookup(results, "session_handle", "&s", &session) &&
        !g_variant_lookup(results, "session_handle", "&o", &session)) {
      return fail(binding, "the desktop gave no shortcut session");
    }
    binding->session = session;
    subscribe(binding, kShortcutsIface, "Activated", kPortalPath, &PortalShortcuts::on_key);
    subscribe(binding, kShortcutsIface, "Deactivated", kPortalPath, &PortalShortcuts::on_key);
    subscribe(binding, kShortcutsIface, "ShortcutsChanged", kPortalPath, &PortalShortcuts::on_changed);
    subscribe(binding, "org.freedesktop.portal.Session", "Closed", binding->session, &PortalShortcuts::on_closed);

    std::string token = next_token();
    listen_response(binding, token, &PortalShortcuts::on_bound);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(options_.description.c_str()));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(binding->shortcut).c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(sa{sv})", binding->id.c_str(), &props);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto* keep = new std::pair<BindingRef, unsigned>(binding, binding->attempt);
    g_dbus_connection_call(
        bus_, kPortal, kPortalPath, kShortcutsIface, "BindShortcuts",
        g_variant_new("(oa(sa{sv})sa{sv})", binding->session.c_str(), &list, "", &opts), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<BindingRef, unsigned>> keep(static_cast<std::pair<BindingRef, unsigned>*>(data));
          const BindingRef& binding = keep->first;
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) {
            g_variant_unref(reply);
            return;
          }
          std::string why = take_error(error);
          if (binding->alive && binding->attempt == keep->second && !binding->answered) {
            binding->owner->fail(binding, "the desktop would not bind the shortcut: " + why, Failure::unavailable);
          }
        },
        keep);
  }

  static bool lists_id(GVariant* shortcuts, const std::string& id) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* each = nullptr;
    GVariant* props = nullptr;
    bool found = false;
    while (g_variant_iter_loop(&iter, "(&s@a{sv})", &each, &props)) {
      if (id == each) found = true;
    }
    return found;
  }

  void on_bound(const BindingRef& binding, guint32 code, GVariant* results) {
    binding->answered = true;
    if (code != 0) return fail(binding, "the desktop refused the shortcut", Failure::unavailable);
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    bool listed = shortcuts && lists_id(shortcuts, binding->id);
    if (shortcuts) g_variant_unref(shortcuts);
    if (!listed) return fail(binding, "the desktop did not bind the shortcut");
    if (binding->sink.confirmed) binding->sink.confirmed();
  }

  static BindingRef live_binding(gpointer data, GVariant* parameters, const char* type) {
    BindingRef binding = static_cast<Listener*>(data)->binding;
    if (!binding->alive || binding->session.empty() || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(type))) {
      return nullptr;
    }
    const char* session = nullptr;
    g_variant_get_child(parameters, 0, "&o", &session);
    return binding->session == session ? binding : nullptr;
  }

  static void on_key(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                     GVariant* parameters, gpointer data) {
    BindingRef binding = live_binding(data, parameters, "(osta{sv})");
    if (!binding) return;
    const char* id = nullptr;
    g_variant_get_child(parameters, 1, "&s", &id);
    if (binding->id != id) return;
    KeyState state = g_str_equal(member, "Activated") ? KeyState::pressed : KeyState::released;
    if (binding->gate.admit(state) && binding->sink.key) binding->sink.key(state);
  }

  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    BindingRef binding = live_binding(data, parameters, "(oa(sa{sv}))");
    if (!binding) return;
    GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
    bool listed = lists_id(shortcuts, binding->id);
    g_variant_unref(shortcuts);
    if (!listed) binding->owner->fail(binding, "the desktop removed the shortcut", Failure::withdrawn);
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
    BindingRef binding = static_cast<Listener*>(data)->binding;
    if (!binding->alive) return;
    binding->session.clear();  // closed already; nothing to close on our side
    binding->owner->fail(binding, "the desktop closed the shortcut session", Failure::withdrawn);
  }

  // `unavailable`: the desktop will not give us shortcuts at all, rather
  // than this one; `withdrawn`: it took back one it had granted.
  enum class Failure { other, unavailable, withdrawn };
  void fail(const BindingRef& binding, const std::string& why, Failure failure = Failure::other) {
    if (auto it = bindings_.find(binding->id); it != bindings_.end() && it->second == binding) bindings_.erase(it);
    ShortcutSink sink = binding->sink;
    drop(binding);
    std::string detail = shortcut_label(binding->shortcut) + ": " + why;
    if (!sink.lost) return;
    switch (failure) {
      case Failure::unavailable: return sink.lost(shortcuts_unavailable_error(detail));
      case Failure::withdrawn: return sink.lost(shortcut_withdrawn_error(detail));
      case Failure::other: return sink.lost(portal_error(detail));
    }
  }

  // Stops listening to the binding's session and forgets it.
  void forget_session(const BindingRef& binding) {
    for (guint sub : binding->subscriptions) g_dbus_connection_signal_unsubscribe(bus_, sub);
    binding->subscriptions.clear();
    binding->session.clear();
  }

  // Stops listening and closes the session; the binding's handlers never run
  // again.
  void drop(const BindingRef& binding) {
    if (!binding->alive) return;
    binding->alive = false;
    std::string session = binding->session;
    forget_session(binding);
    if (!session.empty()) {
      g_dbus_connection_call(bus_, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
    }
  }

  PortalOptions options_;
  GDBusConnection* bus_ = nullptr;
  bool registered_ = false;
  std::string sender_;
  guint watch_ = 0;
  std::string portal_owner_;
  std::map<std::string, BindingRef> bindings_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_portal_shortcuts(PortalOptions options) {
  return std::make_unique<PortalShortcuts>(std::move(options));
}

}  // namespace tw
