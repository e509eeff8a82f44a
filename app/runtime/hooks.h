// Where the features that live outside the shell plug into it: the quick
// panel's shortcut, the pet and break windows, the notices, the import of
// pet packages, and the usage counters. Every hook may be left empty; the
// shell then does without (and, for the status-line reactions, keeps the
// tray lines itself).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/events/event_routing.h"
#include "core/json.h"

namespace tw {

class Dispatcher;

struct ShellHooks {
  // Usage counters: add to a key; replace the settings dimensions.
  std::function<void(std::string_view key, uint64_t n)> usage_count;
  std::function<void(std::map<std::string, std::string> dims)> usage_set_dimensions;

  // The quick panel's global shortcut: (re)register it from the settings;
  // whether it could not be had; whether that is because the desktop has no
  // global shortcuts (rather than another program holding it); whether the
  // desktop took back the shortcut it had granted; whether it answered
  // without it; whether the user declined it in the desktop's dialog.
  // register_quick_key takes the host lock itself.
  std::function<void()> register_quick_key;
  std::function<bool()> quick_key_taken;
  std::function<bool()> quick_key_unavailable;
  std::function<bool()> quick_key_withdrawn;
  std::function<bool()> quick_key_not_given;
  std::function<bool()> quick_key_declined;

  // Commands of features that live outside the shell (the quick panel's
  // window commands), added to the dispatcher after the shell's own.
  std::function<void(Dispatcher&)> add_commands;

  // Notices: the first time the main window is closed; the check of a taken
  // shortcut after onboarding. Each runs on a thread of its own.
  std::function<void()> window_closed_notice;
  std::function<void()> key_taken_check;

  // Pet packages the system asked us to open (run on a thread of its own),
  // and the one-shot outcome of the last such import.
  std::function<void(std::vector<std::string> paths)> open_mibo_files;
  std::function<std::optional<Json>()> take_opened_mibo;

  // Reactions to module events; each runs on a new thread. Left empty, the
  // status-line reactions keep the tray lines themselves.
  std::function<void(Json payload)> break_window;
  std::function<void()> break_end;
  std::function<void(FocusReport report)> focus_event;
  std::function<void(Json payload)> camera_mic_state;
  std::function<void(StartupReport report)> startup_new;
  std::function<void()> startup_acknowledged;
  std::function<void(std::optional<AwakeStatus> status)> awake_state;
};

}  // namespace tw
