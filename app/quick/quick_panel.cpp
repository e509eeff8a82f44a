#include "app/quick/quick_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tw {

namespace {
constexpr auto kHoldGrace = std::chrono::milliseconds(500);

const std::array<std::pair<const char*, const char*>, 4> kMenuActions = {{
    {"qs_open", "open"},
    {"qs_reveal", "reveal"},
    {"qs_preview", "preview"},
    {"qs_copy", "copy_path"},
}};
}  // namespace

PanelOrigin quick_panel_origin(const PanelMonitor& m) {
  double s = m.scale > 0 ? m.scale : 1;
  return {m.x / s + (m.width / s - kQuickWidth) * 0.5, m.y / s + (m.height / s) * 0.2};
}

double quick_panel_height(double wanted) {
  if (std::isnan(wanted)) return kQuickMinHeight;
  return std::clamp(wanted, kQuickMinHeight, kQuickMaxHeight);
}

QuickPanel::QuickPanel(QuickPanelOptions options) : options_(std::move(options)) {
  if (!options_.log) options_.log = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
}

QuickPanel::~QuickPanel() { idle_.stop(); }

uint64_t QuickPanel::generation() const {
  std::lock_guard lock(generation_mutex_);
  return generation_;
}

void QuickPanel::shortcut(KeyState state) {
  if (state != KeyState::pressed) return;
  auto& w = *options_.windows;
  if (w.exists() && w.visible().value_or(false) && w.focused()) {
    hide();
    return;
  }
  if (!options_.start_search || !options_.start_search()) return;
  if (!w.exists()) {
    auto built = w.build();
    if (!built.ok()) {
      const std::string* detail = built.error().param("detail");
      options_.log("[quick] could not open the panel: " + (detail ? *detail : built.error().text()) + "\n");
      return;
    }
  }
  auto monitor = w.monitor_under_pointer();
  if (!monitor) monitor = w.primary_monitor();
  if (monitor) w.move(quick_panel_origin(*monitor));
  {
    std::lock_guard lock(generation_mutex_);
    ++generation_;
  }
  // Where the focus goes back to when the panel hides; a panel already up
  // but unfocused keeps the window it noted when it first showed.
  if (!w.visible().value_or(false)) w.remember_active_window();
  w.show_and_focus();
  if (options_.emit) options_.emit("quick-show", "null");
  if (options_.count_usage) options_.count_usage("search.quick_open");
}

void QuickPanel::hide() {
  auto& w = *options_.windows;
  if (!w.exists() || !w.visible().value_or(false)) return;
  if (options_.close_peek) options_.close_peek();
  w.hide();
  if (options_.emit) options_.emit("quick-hide", "null");
  if (!w.main_window_visible()) w.restore_active_window();
  uint64_t generation;
  {
    std::lock_guard lock(generation_mutex_);
    generation = ++generation_;
  }
  arm_idle_release(generation);
}

void QuickPanel::set_hold(bool on) {
  bool was = hold_.exchange(on);
  // A release with nothing held (the page's answer to a preview the shell
  // has closed already) must not take the focus back from wherever the
  // user has gone since.
  if (!on && !was) return;
  if (!on) {
    std::lock_guard lock(released_mutex_);
    hold_released_at_ = options_.now();
  }
  auto& w = *options_.windows;
  if (!w.exists()) return;
  // A held panel lets a system prompt or the preview come in front of it.
  w.set_keep_above(!on);
  if (!on) w.focus();
}

void QuickPanel::focus_lost() {
  auto& w = *options_.windows;
  if (!w.exists() || !w.visible().value_or(false) || hold_) return;
  std::optional<std::chrono::nanoseconds> grace_left;
  {
    std::lock_guard lock(released_mutex_);
    if (hold_released_at_) {
      auto since = options_.now() - *hold_released_at_;
      if (since < kHoldGrace) grace_left = kHoldGrace - since;
    }
  }
  if (!grace_left) {
    hide();
    return;
  }
  // The focus may be on its way back (a menu or a preview that ended hands
  // it back); when the grace is over and it went elsewhere for good, the
  // panel hides after all. A show or hide meanwhile makes the look moot.
  if (!options_.run_later) return;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*grace_left);
  options_.run_later(wait, [this, shown = generation()] {
    if (generation() == shown && !options_.windows->focused()) focus_lost();
  });
}

void QuickPanel::focus_if_free() {
  auto& w = *options_.windows;
  if (w.exists()) w.page_ready();
  if (w.exists() && w.visible().value_or(false) && !hold_) w.focus();
}

bool QuickPanel::resize(double height) {
  auto& w = *options_.windows;
  if (!w.exists()) return false;
  w.resize(kQuickWidth, quick_panel_height(height));
  return true;
}

void QuickPanel::popup_menu(const std::array<std::string, 4>& labels) {
  auto& w = *options_.windows;
  if (!w.exists()) return;
  hold_ = true;
  std::optional<std::string> chosen;
  bool shown = w.popup_menu(labels, chosen);
  hold_ = false;
  {
    std::lock_guard lock(released_mutex_);
    hold_released_at_ = options_.now();
  }
  if (!shown) return;
  if (w.visible().value_or(false)) w.focus();
  if (chosen) menu_event(*chosen);
}

void QuickPanel::menu_event(const std::string& id) {
  for (const auto& [item, action] : kMenuActions) {
    if (id != item) continue;
    if (options_.windows->exists() && options_.emit) options_.emit("quick-menu", std::string("\"") + action + "\"");
    return;
  }
}

void QuickPanel::arm_idle_release(uint64_t generation) {
  auto due = std::chrono::steady_clock::now() + options_.idle_release;
  idle_.signal().update([&] { idle_due_ = std::make_pair(generation, due); });
  if (idle_.running()) return;
  auto started = idle_.start("quick-idle", [this](const StopSignal& stop) {
    for (;;) {
      if (!stop.wait_until([&] { return idle_due_.has_value(); })) return;
      std::pair<uint64_t, std::chrono::steady_clock::time_point> next;
      stop.update([&] {
        next = *idle_due_;
        idle_due_.reset();
      });
      if (stop.wait_for(next.second - std::chrono::steady_clock::now())) return;
      if (options_.post_to_main) options_.post_to_main([this, g = next.first] { release_if_idle(g); });
    }
  });
  (void)started;  // without a thread the panel simply stays built
}

void QuickPanel::release_if_idle(uint64_t generation) {
  if (this->generation() != generation) return;
  auto& w = *options_.windows;
  if (w.exists()) w.destroy();
  if (!w.main_window_exists() && options_.stop_search) options_.stop_search();
}

}  // namespace tw
