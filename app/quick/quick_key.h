// The quick panel's global shortcut, kept in line with the settings of the
// "search.files" module. A shortcut that another program holds (or that the
// desktop refuses or drops) is "taken": the flag the settings page and the
// key-taken notice read, one log line per run of failures, a
// "quick-key-changed" event on every flip of the flag, and, for a key grab
// that another program may let go of, one retry thread that tries again
// every minute until it works or is no longer wanted. A desktop that answers
// later (the portal, which may ask the user each time) is asked again only
// when the user changes the shortcut's settings, never on a timer. A desktop
// that gives no global shortcuts at all leaves the key "taken" and also
// "unavailable", until it comes to offer them (a portal that starts after
// us), when the key is asked for at once. A desktop that answered without
// the key leaves it "taken" and "not given"; a user who refused the
// desktop's dialog, "taken" and "declined"; a desktop that took back the
// shortcut it had granted, "taken" and "withdrawn". In none of these does
// another program hold the key, and the user is told which it is.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host/module_host.h"
#include "core/thread.h"
#include "platform/shortcut/global_shortcut.h"

namespace tw {

// "alt_space" -> "Alt+Space", "ctrl_alt_space" -> "Control+Alt+Space",
// "alt_shift_space" -> "Alt+Shift+Space"; anything else is "Alt+Space".
std::string quick_key_accelerator(std::string_view choice);

// The choice value of the wanted shortcut, read from the module list: none
// unless "search.files" is there, enabled, supported, its toggle "quick" on
// and its choice "quick_key" set.
std::optional<std::string> wanted_quick_choice(const std::vector<ModuleView>& modules);

// Whether the shortcut of this choice value can be had right now: it is
// bound and let go at once. False where the facility answers later (the
// desktop would keep, and show, the binding). Main thread, like every use of
// the facility.
bool quick_key_free(GlobalShortcuts& shortcuts, std::string_view choice);

struct QuickKeyOptions {
  // Outlives the QuickKey.
  GlobalShortcuts* shortcuts = nullptr;
  // The wanted choice value (see wanted_quick_choice); takes the host lock
  // itself.
  std::function<std::optional<std::string>()> wanted;
  // The shortcut's presses and releases, one press per hold.
  std::function<void(KeyState)> on_key;
  // Emits "quick-key-changed" to every page.
  std::function<void()> emit_changed;
  // Runs a task on the main thread later; the retry thread posts through it.
  std::function<void(std::function<void()>)> post_to_main;
  // One line of the log, with its line break.
  std::function<void(const std::string&)> log;
  std::chrono::nanoseconds retry_period = std::chrono::seconds(60);
};

class QuickKey {
 public:
  explicit QuickKey(QuickKeyOptions options);
  // Stops the retry thread and lets go of the shortcut. Tasks already posted
  // to the main thread must have run (the application's lives for the
  // process).
  ~QuickKey();
  QuickKey(const QuickKey&) = delete;
  QuickKey& operator=(const QuickKey&) = delete;

  // Brings the registered shortcut in line with the settings. Main thread.
  void register_key();
  bool taken() const { return taken_; }
  // Taken because this desktop gives programs no global shortcut (see
  // shortcuts_unavailable), not because another program holds the key.
  bool unavailable() const { return why_ == Failure::unavailable; }
  // Taken because the desktop took back the shortcut it had granted.
  bool withdrawn() const { return why_ == Failure::withdrawn; }
  // Taken because the desktop answered without the key.
  bool not_given() const { return why_ == Failure::not_given; }
  // Taken because the user refused or cancelled the desktop's dialog.
  bool declined() const { return why_ == Failure::declined; }
  std::optional<Shortcut> registered() const;

 private:
  // Why the key is taken; `held` also while it is not.
  enum class Failure { held, unavailable, withdrawn, not_given, declined };
  static Failure failure_of(const Message& why);
  // The desktop now offers global shortcuts: a key refused for want of
  // them is asked for again.
  void on_available();
  // `good` none: a binding the desktop has yet to answer; the flag stays.
  void settle(std::optional<bool> good, const std::string& why, Failure failure = Failure::held);
  void on_confirmed(const Shortcut& shortcut);
  void on_lost(const Shortcut& shortcut, const Message& why);
  void retry_loop(const StopSignal& stop);

  QuickKeyOptions options_;
  mutable std::mutex shortcut_mutex_;
  std::optional<Shortcut> shortcut_;
  bool confirmed_ = false;
  // What a desktop that answers later refused or took back, and why: not
  // asked for again until the wanted shortcut changes.
  std::optional<Shortcut> declined_;
  Failure declined_why_ = Failure::held;
  std::atomic<bool> taken_{false};
  std::atomic<Failure> why_{Failure::held};
  std::atomic<bool> retrying_{false};
  Worker retry_;
};

}  // namespace tw
