// The X11 grab through keybinder. keybinder reports presses only, so a filter
// of our own on the root window sees the releases of the grabbed key (the
// grab keeps them coming to the root window until the key is let go).
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <keybinder.h>
#include <X11/XKBlib.h>
// Xlib names a macro Status, which is our result type.
#undef Status

#include <map>
#include <set>

#include "platform/shortcut/global_shortcut.h"

namespace tw {
namespace {

struct Binding {
  Shortcut shortcut;
  ShortcutSink sink;
  PressGate gate;
  KeyCode code = 0;
};

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  KeybinderShortcuts() {
    keybinder_init();
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
      xdisplay_ = GDK_DISPLAY_XDISPLAY(display);
      // Auto-repeat then sends presses only, no release in between; GDK asks
      // for this too, but a display it was not given to may not have it.
      Bool supported = False;
      XkbSetDetectableAutoRepeat(xdisplay_, True, &supported);
      gdk_window_add_filter(gdk_get_default_root_window(), &KeybinderShortcuts::filter, this);
    }
  }
  ~KeybinderShortcuts() override {
    for (auto& [text, binding] : bindings_) keybinder_unbind(text.c_str(), &KeybinderShortcuts::pressed);
    if (xdisplay_) gdk_window_remove_filter(gdk_get_default_root_window(), &KeybinderShortcuts::filter, this);
  }

  Result<Bound> bind(const Shortcut& shortcut, ShortcutSink sink) override {
    if (!xdisplay_) return Message("error.unknown").with("detail", "global shortcuts need an X11 display");
    std::string text = keybinder_string(shortcut);
    if (auto it = bindings_.find(text); it != bindings_.end()) {
      it->second->sink = std::move(sink);
      return Bound::now;
    }
    auto binding = std::make_unique<Binding>();
    binding->shortcut = shortcut;
    binding->sink = std::move(sink);
    guint keyval = gdk_keyval_from_name(shortcut.key.c_str());
    if (keyval != GDK_KEY_VoidSymbol) binding->code = XKeysymToKeycode(xdisplay_, keyval);
    // keybinder traps the X error of a grab that another client holds and
    // answers false, with a warning of its own. The caller tries again while
    // the key is taken; the warning is said once for each run of failures.
    bool quiet = refused_.contains(text);
    guint handler = 0;
    if (quiet) handler = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, &KeybinderShortcuts::drop_refusal, nullptr);
    bool bound = keybinder_bind(text.c_str(), &KeybinderShortcuts::pressed, binding.get());
    if (handler) g_log_remove_handler(nullptr, handler);
    if (!bound) {
      refused_.insert(text);
      return Message("error.unknown").with("detail", shortcut_label(shortcut) + " is grabbed by another program");
    }
    refused_.erase(text);
    bindings_.emplace(std::move(text), std::move(binding));
    return Bound::now;
  }

  Status unbind(const Shortcut& shortcut) override {
    std::string text = keybinder_string(shortcut);
    auto it = bindings_.find(text);
    if (it == bindings_.end()) return {};
    keybinder_unbind(text.c_str(), &KeybinderShortcuts::pressed);
    bindings_.erase(it);
    return {};
  }

 private:
  static void pressed(const char*, void* data) {
    auto* binding = static_cast<Binding*>(data);
    if (binding->gate.admit(KeyState::pressed) && binding->sink.key) binding->sink.key(KeyState::pressed);
  }

  // Only keybinder's own refusal is dropped; any other warning logged
  // meanwhile is written as usual.
  static void drop_refusal(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message && g_str_has_prefix(message, "Binding '") && g_str_has_suffix(message, "' failed!")) return;
    g_log_default_handler(domain, level, message, nullptr);
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<KeybinderShortcuts*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // Without detectable auto-repeat a repeat is a release and a press with
    // the same time; that release is not the end of the hold.
    if (XEventsQueued(self->xdisplay_, QueuedAfterReading)) {
      XEvent next;
      XPeekEvent(self->xdisplay_, &next);
      if (next.type == KeyPress && next.xkey.keycode == event->xkey.keycode && next.xkey.time == event->xkey.time) {
        return GDK_FILTER_CONTINUE;
      }
    }
    for (auto& [text, binding] : self->bindings_) {
      if (binding->code == 0 || binding->code != event->xkey.keycode) continue;
      if (binding->gate.admit(KeyState::released) && binding->sink.key) binding->sink.key(KeyState::released);
    }
    return GDK_FILTER_CONTINUE;
  }

  Display* xdisplay_ = nullptr;
  std::map<std::string, std::unique_ptr<Binding>> bindings_;
  // Keys whose last grab failed.
  std::set<std::string> refused_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_keybinder_shortcuts() { return std::make_unique<KeybinderShortcuts>(); }

}  // namespace tw
