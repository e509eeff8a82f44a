// The desktop's panel: GNOME's previewer (the service behind the file
// manager's space-bar preview) over the session bus, else the app's own
// preview window.
#include <gio/gio.h>

#include <mutex>

#include "platform/quicklook/quick_look.h"

namespace tw {

namespace {

constexpr const char* kPreviewerName = "org.gnome.NautilusPreviewer";
constexpr const char* kPreviewerPath = "/org/gnome/NautilusPreviewer";
constexpr const char* kInterfaceV2 = "org.gnome.NautilusPreviewer2";
constexpr const char* kInterfaceV1 = "org.gnome.NautilusPreviewer";
// Starting the previewer on first use may take a moment.
constexpr int kCallTimeoutMs = 5000;

// Guards the window that own_window() holds. set_own_preview_window() replaces it and
// current_own_window() copies it, both under this lock.
std::mutex own_window_lock;
// Hands out a reference to the one shared instance, so the caller must hold own_window_lock for as
// long as it uses the reference.
OwnPreviewWindow& own_window() {
  static OwnPreviewWindow window;
  return window;
}

// Returns a copy, so the lock is already released when the window's show or visible runs. Either
// of them may then call set_own_preview_window() without deadlocking on this non-recursive mutex.
OwnPreviewWindow current_own_window() {
  std::lock_guard lock(own_window_lock);
  return own_window();
}

// A D-Bus reply handed to a C++ callable.
using Reply = std::function<void(GVariant* result, GError* error)>;

// Takes back the heap-allocated Reply that travelled through GLib as `data`, so it is freed
// however the call ended. GIO sets either result or error, never both. They are released once the
// reply returns, so a reply that needs them longer must copy or reference them.
void call_done(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  (*reply)(result, error);
  if (result) g_variant_unref(result);
  if (error) g_error_free(error);
}

// Returns at once; the reply runs later from the main loop, also when the call times out. A fresh
// g_variant_new() value passed as `args` is floating and is consumed by the call, so callers do
// not unref it.
void call(GDBusConnection* bus, const char* interface, const char* method, GVariant* args, Reply reply) {
  g_dbus_connection_call(bus, kPreviewerName, kPreviewerPath, interface, method, args, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, call_done, new Reply(std::move(reply)));
}

// True when nobody owns the previewer's name and the bus cannot start an owner. Other errors, such
// as a timeout, do not match and are reported as failures instead of leading to a fallback.
bool no_such_service(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

bool no_such_method(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

Status failure(std::string detail) {
  return Message("error.search.preview_failed").with("detail", detail);
}

// Must be owned by a shared_ptr: show_v2() and show_v1() call shared_from_this() so that the panel
// outlives a pending reply. The reply in query_visible() holds only `done` and needs no panel.
class DesktopPreviewPanel : public PreviewPanel, public std::enable_shared_from_this<DesktopPreviewPanel> {
 public:
  ~DesktopPreviewPanel() override {
    if (bus_) g_object_unref(bus_);
  }

  // Tries the newer interface, then the older one, then the app's own window. `done` may run
  // before this returns (no bus, or a path without a URI) or later from the main loop, so callers
  // must cope with both.
  void show(const std::string& path, std::function<void(Status)> done) override {
    GDBusConnection* bus = session_bus();
    if (!bus) {
      show_own(path, std::move(done));
      return;
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
      done(failure("the path cannot be written as a file address"));
      return;
    }
    std::string address = uri;
    g_free(uri);
    show_v2(bus, path, address, std::move(done));
  }

  void query_visible(std::function<void(bool)> done) override {
    // The app's own window is asked directly, so this answer comes before the method returns.
    if (mode_ == Mode::own) {
      auto window = current_own_window();
      done(window.visible && window.visible());
      return;
    }
    GDBusConnection* bus = session_bus();
    // mode_ leaves none only after a successful show, so until then there is no panel to ask
    // about.
    if (!bus || mode_ == Mode::none) {
      done(false);
      return;
    }
    // Asks the interface that accepted the last file. The call does not auto-start the service:
    // polling a previewer that has quit gives an error, hence "closed", and does not launch it
    // again.
    const char* interface = mode_ == Mode::v2 ? kInterfaceV2 : kInterfaceV1;
    // An answer that cannot be read counts as closed, so that whoever waits
    // for the close is not kept waiting.
    g_dbus_connection_call(bus, kPreviewerName, kPreviewerPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, "Visible"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, call_done,
                           new Reply([done = std::move(done)](GVariant* result, GError*) {
                             bool visible = false;
                             if (result) {
                               GVariant* value = nullptr;
                               // Unpacking "(v)" yields a new reference to the inner value, which
                               // is why it is released separately from the result.
                               g_variant_get(result, "(v)", &value);
                               // g_variant_get_boolean() requires a boolean, so a reply of another
                               // type leaves `visible` false.
                               if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                                 visible = g_variant_get_boolean(value);
                               }
                               if (value) g_variant_unref(value);
                             }
                             done(visible);
                           }));
  }

 private:
  // Which panel took the last successful show. A failed show leaves the mode as it was, since the
  // earlier panel may still be open.
  enum class Mode { none, v2, v1, own };

  // Connects at most once, blocking while it does. A failure is remembered as null, so later shows
  // go straight to the own window without another attempt.
  GDBusConnection* session_bus() {
    if (!bus_tried_) {
      bus_tried_ = true;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    return bus_;
  }

  // The lambda is mutable so that `done` can be moved on to the next fallback; exactly one branch
  // uses it. The raw `bus` stays valid because `self` keeps the panel, and with it the reference,
  // alive.
  void show_v2(GDBusConnection* bus, const std::string& path, const std::string& uri,
               std::function<void(Status)> done) {
    call(bus, kInterfaceV2, "ShowFile", g_variant_new("(ssb)", uri.c_str(), "", FALSE),
         [self = shared_from_this(), bus, path, uri, done = std::move(done)](GVariant*, GError* error) mutable {
           if (!error) {
             // Set before done(), so a query_visible() made from inside the callback already asks
             // the right interface.
             self->mode_ = Mode::v2;
             done({});
           } else if (no_such_method(error)) {
             self->show_v1(bus, path, uri, std::move(done));
           } else if (no_such_service(error)) {
             self->show_own(path, std::move(done));
           } else {
             done(failure(error->message));
           }
         });
  }

  // The older ShowFile takes an integer where the newer one takes a string, so the arguments are
  // built anew. No further interface is left to try, so a missing method and a missing service
  // both lead to the own window.
  void show_v1(GDBusConnection* bus, const std::string& path, const std::string& uri,
               std::function<void(Status)> done) {
    call(bus, kInterfaceV1, "ShowFile", g_variant_new("(sib)", uri.c_str(), 0, FALSE),
         [self = shared_from_this(), path, done = std::move(done)](GVariant*, GError* error) mutable {
           if (!error) {
             self->mode_ = Mode::v1;
             done({});
           } else if (no_such_method(error) || no_such_service(error)) {
             self->show_own(path, std::move(done));
           } else {
             done(failure(error->message));
           }
         });
  }

  void show_own(const std::string& path, std::function<void(Status)> done) {
    auto window = current_own_window();
    // No window has been registered, or it was reset to an empty one.
    if (!window.show) {
      done(failure("no preview panel on this desktop"));
      return;
    }
    Status shown = window.show(path);
    if (shown.ok()) mode_ = Mode::own;
    done(std::move(shown));
  }

  // Main thread only, like everything of the panel.
  bool bus_tried_ = false;
  GDBusConnection* bus_ = nullptr;
  Mode mode_ = Mode::none;
};

// Returning G_SOURCE_REMOVE makes the timer fire once; GLib then calls free_timer() on the job.
gboolean run_timer(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_timer(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The job is owned by the GLib source, whose destroy notification deletes it even if the source is
// removed before it fires.
void main_loop_timer(std::chrono::milliseconds delay, std::function<void()> job) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_timer,
                     new std::function<void()>(std::move(job)), free_timer);
}

}  // namespace

// The panel copies the window at each use, so a replacement takes effect from its next show or
// query.
void set_own_preview_window(OwnPreviewWindow window) {
  std::lock_guard lock(own_window_lock);
  own_window() = std::move(window);
}

std::unique_ptr<QuickLook> make_system_quick_look() {
  return std::make_unique<QuickLook>(std::make_shared<DesktopPreviewPanel>(), main_loop_timer, on_first_thread);
}

}  // namespace tw
