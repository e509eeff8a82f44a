// Global shortcuts for tests: keys that "another program" holds, the
// bindings made, and key events sent by hand, auto-repeat included.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "platform/shortcut/global_shortcut.h"

namespace tw {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  Result<Bound> bind(const Shortcut& shortcut, ShortcutSink sink) override {
    ++binds;
    if (no_shortcuts) return shortcuts_unavailable_error("the desktop offers no global shortcuts");
    if (taken_.count(shortcut_label(shortcut))) {
      return Message("error.unknown").with("detail", shortcut_label(shortcut) + " is grabbed by another program");
    }
    auto& b = bound_[shortcut_label(shortcut)];
    b.sink = std::move(sink);
    return answer_later ? Bound::later : Bound::now;
  }
  bool answers_at_once() const override { return !answer_later; }
  void on_available(std::function<void()> ready) override { available_ = std::move(ready); }
  Status unbind(const Shortcut& shortcut) override {
    ++unbinds;
    bound_.erase(shortcut_label(shortcut));
    return {};
  }

  // Another program holds (or lets go of) the key with this label.
  void take(const std::string& label) { taken_.insert(label); }
  void release(const std::string& label) { taken_.erase(label); }

  std::vector<std::string> bound() const {
    std::vector<std::string> out;
    for (const auto& [label, b] : bound_) out.push_back(label);
    return out;
  }
  // A raw key event as the system sends it: a held key repeats presses.
  void key(const std::string& label, KeyState state) {
    auto it = bound_.find(label);
    if (it == bound_.end()) return;
    auto sink = it->second.sink;
    if (it->second.gate.admit(state) && sink.key) sink.key(state);
  }
  // The desktop grants a binding it was asked for (with answer_later).
  void confirm(const std::string& label) {
    auto it = bound_.find(label);
    if (it != bound_.end() && it->second.sink.confirmed) it->second.sink.confirmed();
  }
  // The desktop refuses, or drops a binding it had granted, saying why (one
  // of the failures of global_shortcut.h).
  void lose(const std::string& label, const Message& why) { drop(label, why); }
  // The desktop comes to offer global shortcuts, as a portal that starts
  // after the program does.
  void appear() {
    no_shortcuts = false;
    if (available_) available_();
  }

  // Answer binds as a portal does: granted or refused afterwards.
  bool answer_later = false;
  // A desktop without global shortcuts: every bind fails at once.
  bool no_shortcuts = false;
  int binds = 0;
  int unbinds = 0;

 private:
  struct Entry {
    ShortcutSink sink;
    PressGate gate;
  };
  void drop(const std::string& label, const Message& why) {
    auto it = bound_.find(label);
    if (it == bound_.end()) return;
    auto sink = it->second.sink;
    bound_.erase(it);
    if (sink.lost) sink.lost(why);
  }

  std::set<std::string> taken_;
  std::map<std::string, Entry> bound_;
  std::function<void()> available_;
};

}  // namespace tw
