// Idle time on Wayland sessions. The X11 reading sees only input that
// reaches XWayland windows, so there it would count a typing user as idle;
// the compositor's own figure is read instead: GNOME's Mutter IdleMonitor,
// else the ScreenSaver interface (KDE), else logind's idle hint for the
// session.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

// Whether the session is a Wayland one, from XDG_SESSION_TYPE and
// WAYLAND_DISPLAY.
bool wayland_session(std::optional<std::string_view> session_type, std::optional<std::string_view> wayland_display);
bool wayland_session();

// Seconds since the last input as the compositor counts it; none when no
// source answers.
std::optional<double> compositor_idle_seconds();

// logind's figure: idle since `since_us` (microseconds of the realtime
// clock) when the hint is set, else not idle.
std::optional<double> logind_idle(bool idle_hint, uint64_t since_us, uint64_t now_us);

}  // namespace tw
