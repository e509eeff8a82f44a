// The desktop portal's GlobalShortcuts service. Each bound shortcut has a
// session of its own: CreateSession, then BindShortcuts with one shortcut
// whose preferred trigger is ours. Both answer through a Response signal on a
// request object whose path we know before calling (it is made from our bus
// name and a token we choose), so we listen first and call second. The
// answers arrive later, possibly after the user confirmed a dialog, so bind()
// returns once the portal took the request, and the answer comes through the
// sink: `confirmed`, or `lost` for a refusal or a session closed afterwards.
// Before the first call the program registers its app id with the portal's
// host registry (once per portal process, as the portal wants it).
// The portal's name is watched, and nothing is ever called on it while it
// has no owner: a portal the bus starts on demand is asked to start and
// waited for (a call queued behind its start would outlive our timeout and
// still reach it afterwards, a second registration among them). Each new
// owner, the first after we started or one after a restart, has heard
// nothing from us: we register with it and open the bindings that waited
// for it, and tell our user that shortcuts may be had now. A portal that
// goes takes its sessions, and so our keys, with it: every binding is lost
// at once for want of a portal, and one the bus starts on demand is asked
// to start again (see portal_went).
// A missing service, or a portal that will not give us a session, means the
// desktop has no global shortcuts for us: those failures say so
// (`shortcuts_unavailable`), so that nobody is told another program has the
// key; nor when the desktop answered without our shortcut
// (`shortcut_not_given`), the user refused its dialog (`shortcut_declined`)
// or the desktop takes back a shortcut it granted (`shortcut_withdrawn`).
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
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr int kCallTimeoutMs = 5000;
// The response of a request whose dialog the user cancelled.
constexpr guint32 kResponseCancelled = 1;
// A call to a portal that is not there fails at once rather than start one.
constexpr GDBusCallFlags kCallFlags = G_DBUS_CALL_FLAGS_NO_AUTO_START;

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
  // (from a portal that has since restarted) is not this session's. None
  // yet while the portal is starting.
  unsigned attempt = 0;
  // The portal's answer to BindShortcuts came: a failed reply to the call
  // itself (the portal went right after answering) changes nothing then.
  bool answered = false;
};
using BindingRef = std::shared_ptr<Binding>;

class PortalShortcuts final : public GlobalShortcuts {
 public:
  explicit PortalShortcuts(PortalOptions options) : options_(std::move(options)), cancel_(g_cancellable_new()) {}
  ~PortalShortcuts() override {
    for (auto& [id, binding] : bindings_) drop(binding);
    bindings_.clear();
    if (watch_) g_bus_unwatch_name(watch_);
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (bus_) g_object_unref(bus_);
  }

  bool answers_at_once() const override { return false; }

  void on_available(std::function<void()> ready) override { available_ = std::move(ready); }

  Result<Bound> bind(const Shortcut& shortcut, ShortcutSink sink) override {
    std::string id = shortcut_id(shortcut);
    if (auto it = bindings_.find(id); it != bindings_.end()) {
      it->second->sink = std::move(sink);
      return Bound::now;
    }
    TW_TRY(connect());
    // No portal yet: one that the bus starts on demand opens the binding
    // once it has come (see portal_came).
    bool there = !portal_owner_.empty();
    if (there) {
      register_app();
      TW_TRY(check_portal());
    } else {
      TW_TRY(start_portal());
    }

    auto binding = std::make_shared<Binding>();
    binding->owner = this;
    binding->shortcut = shortcut;
    binding->id = id;
    binding->sink = std::move(sink);
    if (there) {
      if (Status opened = open_session(binding); !opened.ok()) {
        drop(binding);
        return opened.error();
      }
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
    used_ = true;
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
                                                  g_variant_new("(a{sv})", &opts), G_VARIANT_TYPE("(o)"), kCallFlags,
                                                  kCallTimeoutMs, nullptr, &error);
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
    // The owner now, so that this bind knows where it stands; the watch
    // reports each change from here on (its first report is this owner).
    GVariant* owner = bus_call("GetNameOwner", g_variant_new("(s)", kPortal), "(s)", nullptr);
    if (owner) {
      const gchar* name = nullptr;
      g_variant_get(owner, "(&s)", &name);
      portal_owner_ = name;
      g_variant_unref(owner);
    }
    watch_ = g_bus_watch_name_on_connection(bus_, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &PortalShortcuts::on_portal_appeared, &PortalShortcuts::on_portal_gone,
                                            this, nullptr);
    return {};
  }

  static void on_portal_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    static_cast<PortalShortcuts*>(data)->portal_came(owner);
  }

  static void on_portal_gone(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<PortalShortcuts*>(data)->portal_went();
  }

  // The portal went, its registration and our sessions with it: no key of
  // ours works until a portal comes again. Each binding is lost now, for
  // want of a portal, rather than kept as if its key still worked; its user
  // binds again once the next portal is announced. A portal that we used
  // and that the bus starts on demand is asked to start again, which nobody
  // else may do for a long time. Once only, until a portal grants a key
  // again: one that dies as it starts is not started over and over.
  void portal_went() {
    // The watch's first report, of a name without an owner, is no loss.
    bool lost = !portal_owner_.empty();
    bool used = used_;
    portal_owner_.clear();
    registered_ = false;
    used_ = false;
    if (!lost) return;
    bool again = false;
    if (used && !restart_spent_ && start_portal().ok()) again = restart_spent_ = true;
    std::vector<BindingRef> open;
    for (const auto& [id, binding] : bindings_) open.push_back(binding);
    for (const BindingRef& binding : open) {
      forget_session(binding);  // it went with the portal: nothing to close
      fail(binding, again ? "the desktop portal stopped and is being started again" : "the desktop portal stopped",
           &shortcuts_unavailable_error);
    }
  }

  // A new owner of the portal's name (the one we already call is no news):
  // it has heard nothing from us. The bindings made while there was none
  // wait for it (the watch reports an owner's going before the next one
  // comes, and those of the old owner went with it).
  void portal_came(const std::string& owner) {
    if (owner == portal_owner_) return;
    portal_owner_ = owner;
    registered_ = false;
    used_ = false;
    std::vector<BindingRef> open;
    for (const auto& [id, binding] : bindings_) open.push_back(binding);
    if (!open.empty()) register_app();
    for (const BindingRef& binding : open) {
      if (!binding->alive) continue;
      if (Status opened = open_session(binding); !opened.ok()) {
        fail(binding, *opened.error().param("detail"), &shortcuts_unavailable_error);
      }
    }
    if (available_) available_();
  }

  // Asks the bus to start a portal it can start on demand; the name's first
  // owner then opens the waiting bindings, and a start that fails fails
  // them. Where nothing provides the portal, the desktop has none.
  Status start_portal() {
    if (starting_) return {};
    GError* error = nullptr;
    GVariant* names = bus_call("ListActivatableNames", nullptr, "(as)", &error);
    if (!names)
      return shortcuts_unavailable_error("the desktop offers no global shortcuts portal: " + take_error(error));
    const gchar** list = nullptr;
    g_variant_get(names, "(^a&s)", &list);
    bool startable = list && g_strv_contains(list, kPortal);
    g_free(list);
    g_variant_unref(names);
    if (!startable) return shortcuts_unavailable_error("the desktop offers no global shortcuts portal, nor starts one");
    starting_ = true;
    // However long the portal takes to start: the bus gives up on a start
    // that hangs, and says so.
    g_dbus_connection_call(bus_, kBus, kBusPath, kBus, "StartServiceByName", g_variant_new("(su)", kPortal, 0u),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancel_,
                           &PortalShortcuts::on_started, this);
    return {};
  }

  // A question to the message bus itself, which answers at once.
  GVariant* bus_call(const char* method, GVariant* args, const char* reply_type, GError** error) {
    return g_dbus_connection_call_sync(bus_, kBus, kBusPath, kBus, method, args, G_VARIANT_TYPE(reply_type),
                                       G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error);
  }

  static void on_started(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);  // we are gone
      return;
    }
    auto* self = static_cast<PortalShortcuts*>(data);
    self->starting_ = false;
    if (!error) return;
    std::string why = "the desktop portal did not start: " + take_error(error);
    std::vector<BindingRef> waiting;
    for (const auto& [id, binding] : self->bindings_) {
      if (binding->attempt == 0) waiting.push_back(binding);
    }
    for (const BindingRef& binding : waiting) self->fail(binding, why, &shortcuts_unavailable_error);
  }

  // Tells the portal who we are, before any other call on the connection
  // (it ties the app id to the connection on the first request). A portal
  // older than the registry has no such method; it needs no app id, so a
  // failure here is never one of ours to report. Where the portal did not
  // answer, the next bind tries again.
  void register_app() {
    if (registered_ || options_.app_id.empty()) return;
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kRegistryIface, "Register",
                                                  g_variant_new("(sa{sv})", options_.app_id.c_str(), &opts), nullptr,
                                                  kCallFlags, kCallTimeoutMs, nullptr, &error);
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
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", kShortcutsIface, "version"),
                                                  G_VARIANT_TYPE("(v)"), kCallFlags, kCallTimeoutMs, nullptr, &error);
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

  // A response of 1 is the user's cancel of a dialog the desktop showed
  // before it opened the session; any other failure is the desktop's own.
  void on_session_created(const BindingRef& binding, guint32 code, GVariant* results) {
    if (code == kResponseCancelled) return declined(binding);
    if (code != 0) return fail(binding, "the desktop refused a shortcut session", &shortcuts_unavailable_error);
    const char* session = nullptr;
    if (!g_variant_lookup(results, "session_handle", "&s", &session) &&
        !g_variant_lookup(results, "session_handle", "&o", &session)) {
      return fail(binding, "the desktop gave no shortcut session", &shortcut_not_given_error);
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
        kCallFlags, kCallTimeoutMs, nullptr,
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
            binding->owner->fail(binding, "the desktop would not bind the shortcut: " + why,
                                 &shortcuts_unavailable_error);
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

  // A response other than success (1, the user cancelled; 2, the dialog
  // ended otherwise) is the user's no to the desktop's dialog; a success
  // without our shortcut is a dialog where the user left it unticked.
  void on_bound(const BindingRef& binding, guint32 code, GVariant* results) {
    binding->answered = true;
    if (code != 0) return declined(binding);
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    bool listed = shortcuts && lists_id(shortcuts, binding->id);
    if (shortcuts) g_variant_unref(shortcuts);
    if (!listed) return fail(binding, "the desktop did not give the shortcut", &shortcut_not_given_error);
    // A portal that grants keys is worth starting again should it stop.
    restart_spent_ = false;
    if (binding->sink.confirmed) binding->sink.confirmed();
  }

  void declined(const BindingRef& binding) {
    fail(binding, "the shortcut was declined in the desktop's dialog", &shortcut_declined_error);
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
    if (!listed) binding->owner->fail(binding, "the desktop removed the shortcut", &shortcut_withdrawn_error);
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
    BindingRef binding = static_cast<Listener*>(data)->binding;
    if (!binding->alive) return;
    binding->session.clear();  // closed already; nothing to close on our side
    binding->owner->fail(binding, "the desktop closed the shortcut session", &shortcut_withdrawn_error);
  }

  // `reason` makes the failure that says why (global_shortcut.h): none of
  // the portal's answers means another program holds the key.
  using Reason = Message (*)(std::string_view detail);
  void fail(const BindingRef& binding, const std::string& why, Reason reason) {
    if (auto it = bindings_.find(binding->id); it != bindings_.end() && it->second == binding) bindings_.erase(it);
    ShortcutSink sink = binding->sink;
    drop(binding);
    if (sink.lost) sink.lost(reason(shortcut_label(binding->shortcut) + ": " + why));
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
                             nullptr, kCallFlags, kCallTimeoutMs, nullptr, nullptr, nullptr);
    }
  }

  PortalOptions options_;
  GCancellable* cancel_;
  GDBusConnection* bus_ = nullptr;
  bool registered_ = false;
  std::string sender_;
  guint watch_ = 0;
  // The unique name of the portal we call; empty while there is none.
  std::string portal_owner_;
  // A start of the portal was asked of the bus and has not been answered.
  bool starting_ = false;
  // A session was asked of the portal we call now.
  bool used_ = false;
  // The portal was asked to start again after it went, and none has
  // granted a key since.
  bool restart_spent_ = false;
  std::function<void()> available_;
  std::map<std::string, BindingRef> bindings_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_portal_shortcuts(PortalOptions options) {
  return std::make_unique<PortalShortcuts>(std::move(options));
}

}  // namespace tw
