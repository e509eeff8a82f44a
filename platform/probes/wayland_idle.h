// Idle time on Wayland sessions. The X11 reading sees only input that
// reaches XWayland windows, so there it would count a typing user as idle;
// the compositor's own figure is read instead: GNOME's Mutter IdleMonitor,
// else the ScreenSaver interface (KDE), else logind's idle hint for the
// session. wlroots and weston desktops offer neither service, and their
// compositors set no logind hint unless an idle daemon is told to, so there
// the readings say "not idle" for ever: `IdleWitness` tells the caller when
// the figure cannot be trusted, so that the user can be told.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

enum class IdleSource { none, mutter, screensaver, logind };

struct CompositorIdle {
  std::optional<double> seconds;  // none when no source answers
  IdleSource source = IdleSource::none;
  bool hint_set = false;  // logind's idle hint was on
};

// Seconds since the last input as the compositor counts it, and who said so.
CompositorIdle read_compositor_idle();
std::optional<double> compositor_idle_seconds();

// Whether the compositor's readings follow the user's input. Mutter's and
// the ScreenSaver's do. logind's hint does once something has set it during
// this run; before that it may be a hint nobody ever sets. Safe to use from
// any thread.
class IdleWitness {
 public:
  void note(const CompositorIdle& reading);
  // None before the first reading.
  std::optional<bool> seen() const;

 private:
  std::atomic<bool> hint_ever_set_{false};
  std::atomic<int> seen_{-1};
};

// logind's figure: idle since `since_us` (microseconds of the realtime
// clock) when the hint is set, else not idle.
std::optional<double> logind_idle(bool idle_hint, uint64_t since_us, uint64_t now_us);

}  // namespace tw
