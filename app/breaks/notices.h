// Notices: one small card at a time in the corner of the primary monitor,
// telling the user something once (each kind keeps a shown-once mark in the
// settings). The page draws the card and closes its own window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/breaks/break_plan.h"
#include "core/host/module_host.h"

typedef struct _GtkWidget GtkWidget;

namespace tw {

class WebEngine;

inline constexpr CardSize kNoticeSize{420, 168};

// "kind=key_taken&key=<current>&free=<free or nothing>".
std::string key_taken_query(const std::string& current, const std::optional<std::string>& free);

// "kind=key_unavailable&key=<current>": the desktop gives no global
// shortcuts, so the key is left free rather than held by anyone.
std::string key_unavailable_query(const std::string& current);

// The first candidate that `is_free` accepts, tried in order.
std::optional<std::string> first_free_key(const std::vector<std::string>& candidates,
                                          const std::function<bool(const std::string&)>& is_free);

// What the key-taken check reads from the module list: the effective value
// of the "search.files" choice "quick_key", and the choice's other options in
// manifest order. None when the module, the value or the choice is missing.
struct QuickKeyChoices {
  std::string current;
  std::vector<std::string> others;
};
std::optional<QuickKeyChoices> quick_key_choices(const std::vector<ModuleView>& modules);

// What the key-taken check reaches; all of it is called from the check's own
// thread.
struct KeyTakenCheck {
  // Whether the quick panel's shortcut could not be registered.
  std::function<bool()> taken;
  // Whether that is because the desktop gives no global shortcuts at all;
  // none reads as no.
  std::function<bool()> unavailable;
  // Whether that is because the desktop itself answered so: it did not give
  // the key, the user declined it in its dialog, or it took the key back.
  // No program holds the key then, and the settings say which it is; none
  // reads as no.
  std::function<bool()> answered;
  // The module list, read under the host lock.
  std::function<std::vector<ModuleView>()> modules;
  // The first of these choice values whose shortcut is free, tried in order
  // where the shortcuts live; none when none is (or the answer never came).
  std::function<std::optional<std::string>(const std::vector<std::string>&)> first_free;
  // ModuleHost::mark_seen under the host lock: true when the mark is new.
  std::function<bool(const std::string&)> mark_seen;
  // Opens the notice with this query.
  std::function<void(const std::string&)> show;
};

// Tells the user once per taken shortcut that another program holds it,
// offering the first free alternative; or, once ("key_unavailable"), that
// this desktop has no global shortcuts, without trying other keys that
// could fare no better. Nothing when the desktop answered for the key
// itself. The mark is set before the notice opens, so a notice that cannot
// open is not tried again.
void check_key_taken(const KeyTakenCheck& check);

// The notice window, main thread only: a new notice closes the old one.
class NoticeWindow {
 public:
  // The web engine is asked for only when a window opens, so it starts with
  // the first window that needs it; without one no notice opens.
  explicit NoticeWindow(std::function<WebEngine*()> web) : web_(std::move(web)) {}
  ~NoticeWindow() { close(); }
  NoticeWindow(const NoticeWindow&) = delete;
  NoticeWindow& operator=(const NoticeWindow&) = delete;

  void show(const std::string& query);
  void close();
  bool open() const { return window_ != nullptr; }

 private:
  static void on_destroy(GtkWidget* window, void* self);

  std::function<WebEngine*()> web_;
  GtkWidget* window_ = nullptr;
};

}  // namespace tw
