// The quick panel's window: shown by the shortcut on the monitor under the
// pointer, hidden on a second press, on Escape, after an opening, or when it
// loses the focus (unless held; within 500 ms of a hold's release, which
// covers the focus change that follows a context menu or a preview, only
// when the focus is still elsewhere once that time is over), and destroyed
// after ten minutes hidden. Linux has no "hide the application":
// hiding gives the focus back to the window that had it when the panel
// showed. Every operation here runs on the main thread; the window itself is
// behind `QuickWindowBackend` (GTK in the application, a fake in tests).
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/thread.h"
#include "platform/shortcut/global_shortcut.h"

namespace tw {

// A monitor in physical pixels, with its scale factor.
struct PanelMonitor {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

inline constexpr double kQuickWidth = 720;
inline constexpr double kQuickMinHeight = 64;
inline constexpr double kQuickMaxHeight = 560;

struct PanelOrigin {
  double x = 0, y = 0;
  bool operator==(const PanelOrigin&) const = default;
};
// The panel's top-left corner in logical pixels: centred across the monitor,
// its top a fifth of the way down (the full monitor, not its work area).
PanelOrigin quick_panel_origin(const PanelMonitor& monitor);
// The height kept within 64..560 (an infinity too); not a number is 64.
double quick_panel_height(double wanted);

class QuickWindowBackend {
 public:
  virtual ~QuickWindowBackend() = default;
  virtual bool exists() const = 0;
  // Builds the hidden panel window; its focus-out and close reach the panel
  // through focus_lost() and closed().
  virtual Status build() = 0;
  virtual void destroy() = 0;
  // None when it cannot be read.
  virtual std::optional<bool> visible() const = 0;
  virtual bool focused() const = 0;
  virtual std::optional<PanelMonitor> monitor_under_pointer() const = 0;
  virtual std::optional<PanelMonitor> primary_monitor() const = 0;
  virtual void move(PanelOrigin origin) = 0;
  virtual void resize(double width, double height) = 0;
  // Notes the window that has the focus now, to give it back on hide.
  virtual void remember_active_window() = 0;
  virtual void restore_active_window() = 0;
  virtual void show_and_focus() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual void set_keep_above(bool above) = 0;
  // Pops the context menu up at the pointer and returns when it closes, with
  // the id of the item chosen ("qs_open", ...) or none. False when the menu
  // could not be built.
  virtual bool popup_menu(const std::array<std::string, 4>& labels, std::optional<std::string>& chosen) = 0;
  virtual bool main_window_visible() const = 0;
  virtual bool main_window_exists() const = 0;
  // The page has started and its field has the focus: keys typed before
  // this, which the window held, go to the page now, in order.
  virtual void page_ready() {}
};

struct QuickPanelOptions {
  QuickWindowBackend* windows = nullptr;
  // Emits an event to every page: ("quick-show", "null").
  std::function<void(const std::string& event, const std::string& payload)> emit;
  // Starts "search.files" when it is enabled; true when it runs then.
  std::function<bool()> start_search;
  // Stops "search.files" unless it is resident.
  std::function<void()> stop_search;
  // Closes the preview window, whoever opened it.
  std::function<void()> close_peek;
  std::function<void(const std::string& key)> count_usage;
  std::function<void(std::function<void()>)> post_to_main;
  // Runs a job on the main thread after a delay.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later;
  std::function<void(const std::string&)> log;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::nanoseconds idle_release = std::chrono::seconds(600);
};

class QuickPanel {
 public:
  explicit QuickPanel(QuickPanelOptions options);
  ~QuickPanel();
  QuickPanel(const QuickPanel&) = delete;
  QuickPanel& operator=(const QuickPanel&) = delete;

  // The shortcut's handler: a press shows the panel, or hides it when it is
  // up and focused.
  void shortcut(KeyState state);
  void hide();
  void set_hold(bool on);
  void focus_lost();
  // The page's quick_focus: the page is ready for keys; focuses a visible
  // panel unless it is held.
  void focus_if_free();
  // quick_resize: false when there is no panel (nothing is made).
  bool resize(double height);
  // The context menu over a row, with the page's four texts.
  void popup_menu(const std::array<std::string, 4>& labels);
  // A menu item chosen in any of the app's menus; acts on the panel's own.
  void menu_event(const std::string& id);

  bool held() const { return hold_; }
  uint64_t generation() const;

 private:
  void release_if_idle(uint64_t generation);
  void arm_idle_release(uint64_t generation);

  QuickPanelOptions options_;
  mutable std::mutex generation_mutex_;
  uint64_t generation_ = 0;
  std::atomic<bool> hold_{false};
  std::mutex released_mutex_;
  std::optional<std::chrono::steady_clock::time_point> hold_released_at_;
  // The hide whose idle release is due next: (generation, when).
  std::optional<std::pair<uint64_t, std::chrono::steady_clock::time_point>> idle_due_;
  Worker idle_;
};

}  // namespace tw
