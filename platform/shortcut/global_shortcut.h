// Global shortcuts: a key combination that reaches us whichever window has the
// focus. On an X11 session it is a passive key grab (keybinder); on a Wayland
// session, where a grab only sees keys while one of our own windows is
// focused, it is a binding asked of the desktop portal's GlobalShortcuts
// service. A grab the X server refuses fails at once; a portal that is
// missing fails at once; the portal's answer comes later, through
// `ShortcutSink::confirmed` or `ShortcutSink::lost` (also for a binding the
// desktop drops afterwards). Either way the shortcut is not ours; the
// failure says whether another program holds it, the desktop gives none,
// the desktop did not give this one, the user declined it in the desktop's
// dialog, or the desktop took it back. A portal that stops takes its
// bindings with it: they are lost as on a desktop without global shortcuts,
// until `on_available` says a portal has come again. Key labels name keys
// as Linux desktops do ("Alt+Space", "Ctrl+Alt+Space").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw {

enum Modifier : uint32_t {
  kModCtrl = 1u << 0,
  kModAlt = 1u << 1,
  kModShift = 1u << 2,
  kModSuper = 1u << 3,
};

// A modifier set and a key, the key by its lowercase X keysym name ("space",
// "f1", "a"). Two shortcuts are equal when both parts are equal.
struct Shortcut {
  uint32_t modifiers = 0;
  std::string key;
  bool operator==(const Shortcut&) const = default;
};

// Reads "Alt+Space", "Control+Alt+Space", "Alt+Shift+Space" and the like:
// modifiers in any order and case ("Control"/"Ctrl", "Alt", "Shift",
// "Super"/"Meta"), then exactly one key. Fails with "error.unknown" {detail}.
Result<Shortcut> parse_accelerator(std::string_view text);

// What the user sees: "Ctrl+Alt+Shift+Super+Space", modifiers in that order.
std::string shortcut_label(const Shortcut& shortcut);
// The grab string keybinder reads: "<Ctrl><Alt>space".
std::string keybinder_string(const Shortcut& shortcut);
// The trigger text the desktop portal reads: "CTRL+ALT+space".
std::string portal_trigger(const Shortcut& shortcut);

// A failure meaning this desktop gives programs no global shortcut (no
// portal service, or one that refuses us a session), as against one key
// held by another program.
Message shortcuts_unavailable_error(std::string_view detail);
bool shortcuts_unavailable(const Message& why);
// A failure meaning the desktop took back a shortcut it had granted (it
// closed the session, or the user removed the shortcut in its settings):
// nobody else holds the key.
Message shortcut_withdrawn_error(std::string_view detail);
bool shortcut_withdrawn(const Message& why);
// A failure meaning the desktop answered but did not give this shortcut (it
// left it out of what it bound, or gave no session to bind it in), as when
// the user unticked it in the desktop's dialog.
Message shortcut_not_given_error(std::string_view detail);
bool shortcut_not_given(const Message& why);
// A failure meaning the user refused or cancelled the desktop's dialog that
// asked for the shortcut.
Message shortcut_declined_error(std::string_view detail);
bool shortcut_declined(const Message& why);

enum class KeyState { pressed, released };

// Where a binding reports. Both run on the thread that owns the binding's
// main context (the GTK main thread in the application).
struct ShortcutSink {
  // A press, and the release that ends it. A key held down repeats at the
  // system's rate; those repeats never arrive here: one press per hold.
  std::function<void(KeyState)> key;
  // A binding that bind() left to be answered later was granted.
  std::function<void()> confirmed;
  // The binding was refused or dropped after bind() returned success; it is
  // gone and its handler will not run again.
  std::function<void(const Message& why)> lost;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Binds `shortcut`: `now` when it is bound on return, `later` when the
  // desktop answers through the sink's `confirmed` or `lost`. Fails when it
  // cannot be had (held by another program, no portal). Binding a shortcut
  // that is already bound replaces its sink and answers `now`.
  enum class Bound { now, later };
  virtual Result<Bound> bind(const Shortcut& shortcut, ShortcutSink sink) = 0;
  // Lets go of `shortcut`; nothing happens when it is not bound.
  virtual Status unbind(const Shortcut& shortcut) = 0;
  // Whether bind() gives its final answer on return, so that a shortcut can
  // be tried and let go at once to learn whether it is free. A binding the
  // desktop answers later is also kept (and shown) by the desktop: trying
  // one there would leave a trace and ask the user.
  virtual bool answers_at_once() const { return true; }
  // `ready` runs, on the thread that owns the bindings' main context,
  // whenever the desktop comes to offer global shortcuts after we started:
  // a portal that starts after us, or starts again. A shortcut that failed
  // for want of them (`shortcuts_unavailable`) may be bound then. One
  // callback at a time; an empty one stops the calls.
  virtual void on_available(std::function<void()> /*ready*/) {}
};

// Turns a stream of presses and releases, with a key's auto-repeat mixed in,
// into one press per hold: a press while already pressed is dropped, and so
// is a release that follows no press.
class PressGate {
 public:
  // True when `state` is to be passed on.
  bool admit(KeyState state) {
    bool down = state == KeyState::pressed;
    if (down == down_) return false;
    down_ = down;
    return true;
  }
  void reset() { down_ = false; }

 private:
  bool down_ = false;
};

// keybinder-3.0 on the X display GTK opened; gtk_init must have run.
std::unique_ptr<GlobalShortcuts> make_keybinder_shortcuts();

struct PortalOptions {
  // The session bus to use; empty means the usual one. Tests pass a private
  // bus.
  std::string bus_address;
  // Shown by the desktop beside the shortcut in its settings.
  std::string description = "Open quick search";
  // The desktop file id without ".desktop", registered with the portal
  // before anything else: a portal of 1.21 or later refuses a shortcut
  // session to a program outside a sandbox that never said who it is.
  std::string app_id = "com.tidewell.desktop";
};
// org.freedesktop.portal.GlobalShortcuts over GDBus. Signals are dispatched
// on the main context that is the thread default where it is made.
std::unique_ptr<GlobalShortcuts> make_portal_shortcuts(PortalOptions options = {});

// The portal on a Wayland session (as wayland_session() decides it),
// registered as `app_id`; keybinder otherwise.
std::unique_ptr<GlobalShortcuts> make_session_shortcuts(const std::string& app_id);

}  // namespace tw
