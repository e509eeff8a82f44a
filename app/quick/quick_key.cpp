/*
 * Turns the module settings into one wanted shortcut, binds it and keeps the outcome for readers.
 * register_key compares what is wanted with what is bound; its result, like the sink's later
 * confirmed and lost answers, ends in settle, which updates the flags, reports a change and may
 * start the retry thread. shortcut_mutex_ guards the bound shortcut, its confirmation and the
 * remembered refusal, while the taken flag and its reason are atomics read without it. The mutex
 * is released before settle, so the callbacks made there run unlocked.
 */
#include "app/quick/quick_key.h"

#include <cstdio>

namespace tw {

std::string quick_key_accelerator(std::string_view choice) {
  if (choice == "ctrl_alt_space") return "Control+Alt+Space";
  if (choice == "alt_shift_space") return "Alt+Shift+Space";
  return "Alt+Space";
}

std::optional<std::string> wanted_quick_choice(const std::vector<ModuleView>& modules) {
  for (const auto& view : modules) {
    if (view.manifest.id != "search.files") continue;
    if (!view.enabled || view.status.kind == SlotState::Unsupported) return std::nullopt;
    auto toggle = view.toggles.find("quick");
    if (toggle == view.toggles.end() || !toggle->second) return std::nullopt;
    auto choice = view.choices.find("quick_key");
    if (choice == view.choices.end()) return std::nullopt;
    return choice->second;
  }
  return std::nullopt;
}

bool quick_key_free(GlobalShortcuts& shortcuts, std::string_view choice) {
  if (!shortcuts.answers_at_once()) return false;
  auto parsed = parse_accelerator(quick_key_accelerator(choice));
  if (!parsed.ok()) return false;
  // The sink is empty, so a press during the trial goes nowhere.
  auto bound = shortcuts.bind(parsed.value(), ShortcutSink{});
  if (!bound.ok()) return false;
  (void)shortcuts.unbind(parsed.value());
  return *bound == GlobalShortcuts::Bound::now;
}

namespace {

std::string detail_of(const Message& m) {
  const std::string* detail = m.param("detail");
  return detail ? *detail : m.text();
}

}  // namespace

QuickKey::QuickKey(QuickKeyOptions options) : options_(std::move(options)) {
  // settle calls log without testing it, so it needs a default; the other callbacks may stay empty
  // and are tested before use.
  if (!options_.log) options_.log = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
  options_.shortcuts->on_available([this] { on_available(); });
}

QuickKey::~QuickKey() {
  // The availability callback and the retry thread go first, so that neither starts a new
  // registration while the shortcut is let go.
  options_.shortcuts->on_available({});
  retry_.stop();
  std::lock_guard lock(shortcut_mutex_);
  if (shortcut_) (void)options_.shortcuts->unbind(*shortcut_);
}

std::optional<Shortcut> QuickKey::registered() const {
  std::lock_guard lock(shortcut_mutex_);
  return shortcut_;
}

void QuickKey::register_key() {
  std::optional<Shortcut> wanted;
  if (auto choice = options_.wanted ? options_.wanted() : std::nullopt) {
    auto parsed = parse_accelerator(quick_key_accelerator(*choice));
    if (parsed.ok()) wanted = std::move(parsed).value();
  }

  std::optional<bool> good;
  std::string why;
  Failure failure = Failure::held;
  {
    std::lock_guard lock(shortcut_mutex_);
    // A change of what is wanted is the user's answer to a refusal.
    if (declined_ != wanted) declined_.reset();
    // A shortcut already bound as wanted is left alone, so repeated calls do not drop and rebind
    // it.
    if (!(shortcut_ && wanted && *shortcut_ == *wanted)) {
      if (shortcut_) {
        (void)options_.shortcuts->unbind(*shortcut_);
        shortcut_.reset();
      }
      if (wanted && declined_) {
        // Not asked for again: the remembered reason is reported, and `why` stays empty so nothing
        // is logged.
        failure = declined_why_;
      } else if (wanted) {
        Shortcut key = *wanted;
        // The key is copied into the callbacks so that an answer for an earlier shortcut can be
        // told from one for the present. Both answers take shortcut_mutex_, which is held here, so
        // bind must not call them before it returns.
        ShortcutSink sink{
            .key = [this](KeyState state) { if (options_.on_key) options_.on_key(state); },
            .confirmed = [this, key] { on_confirmed(key); },
            .lost = [this, key](const Message& m) { on_lost(key, m); },
        };
        auto bound = options_.shortcuts->bind(key, std::move(sink));
        if (bound.ok()) {
          shortcut_ = key;
          confirmed_ = *bound == GlobalShortcuts::Bound::now;
        } else {
          why = detail_of(bound.error());
          failure = failure_of(bound.error());
          if (!options_.shortcuts->answers_at_once()) declined_ = key, declined_why_ = failure;
        }
      }
    }
    // Equal when both are none; a binding still waiting for the desktop's
    // answer leaves the flag as it is.
    if (shortcut_ == wanted) {
      // Wanting nothing counts as good too, so turning the shortcut off clears the taken flag.
      if (!shortcut_ || confirmed_) good = true;
    } else {
      good = false;
    }
  }
  settle(good, why, failure);
}

void QuickKey::on_confirmed(const Shortcut& shortcut) {
  {
    std::lock_guard lock(shortcut_mutex_);
    // A late answer for a shortcut since replaced or let go changes nothing.
    if (shortcut_ != shortcut) return;
    confirmed_ = true;
  }
  settle(true, "");
}

void QuickKey::on_lost(const Shortcut& shortcut, const Message& why) {
  Failure failure = failure_of(why);
  {
    std::lock_guard lock(shortcut_mutex_);
    if (shortcut_ != shortcut) return;
    // The desktop already let go of it; nothing to unbind.
    shortcut_.reset();
    if (!options_.shortcuts->answers_at_once()) declined_ = shortcut, declined_why_ = failure;
  }
  settle(false, detail_of(why), failure);
}

void QuickKey::on_available() {
  {
    std::lock_guard lock(shortcut_mutex_);
    // Only a refusal for want of the facility is forgotten here; a user's own refusal stands.
    if (!declined_ || declined_why_ != Failure::unavailable) return;
    declined_.reset();
  }
  register_key();
}

QuickKey::Failure QuickKey::failure_of(const Message& why) {
  if (shortcuts_unavailable(why)) return Failure::unavailable;
  if (shortcut_withdrawn(why)) return Failure::withdrawn;
  if (shortcut_not_given(why)) return Failure::not_given;
  if (shortcut_declined(why)) return Failure::declined;
  return Failure::held;
}

void QuickKey::settle(std::optional<bool> good, const std::string& why, Failure failure) {
  if (!good) return;
  // Must come before the exchange below: taken_ still tells whether the last try failed, which
  // limits the log to the first failure of a run.
  if (!*good && !why.empty() && !taken_) options_.log("[quick] could not register the shortcut: " + why + "\n");
  // The reason is set before the flag, so that a reader who sees the key
  // taken also sees why.
  Failure why_now = *good ? Failure::held : failure;
  Failure was_why = why_.exchange(why_now);
  bool was_taken = taken_.exchange(!*good);
  // A new reason counts as a change even when the key was taken before and still is.
  bool changed = was_taken != !*good || was_why != why_now;
  if (changed && options_.emit_changed) options_.emit_changed();
  // A desktop that answers later may ask the user each time: no timer asks it.
  if (!*good && options_.shortcuts->answers_at_once() && !retrying_.exchange(true)) {
    auto started = retry_.start("quick-key-retry", [this](const StopSignal& stop) { retry_loop(stop); });
    // Cleared so that a later failure can try to start the thread again.
    if (!started.ok()) retrying_ = false;
  }
}

void QuickKey::retry_loop(const StopSignal& stop) {
  for (;;) {
    while (taken_) {
      if (stop.wait_for(options_.retry_period)) {
        retrying_ = false;
        return;
      }
      // The task runs later, so the loop may begin another wait before taken_ is cleared. One more
      // call can then follow a success; it finds the shortcut bound and leaves it.
      if (options_.post_to_main) options_.post_to_main([this] { register_key(); });
    }
    retrying_ = false;
    // The flag may have been set again between the test and the clear, by a
    // caller that then saw a retry thread still running and started none.
    if (!taken_ || retrying_.exchange(true)) return;
  }
}

}  // namespace tw
