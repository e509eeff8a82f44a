// Activity probes: what the user and the machine are doing, read on demand
// from any thread. Each probe answers at once and never fails with an error:
// when the service does not answer (no X display, no /proc file) it gives
// "no information" (none, false or empty) and the caller decides what that
// means. Display rectangles are in the global screen space with the origin
// at the top-left corner of the primary display and y growing downward; the
// pointer alone is given with y measured upward from the primary display's
// bottom edge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tw {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
// Processor time since boot over all processors, in ticks.
struct CpuTicks {
  uint64_t busy = 0;
  uint64_t total = 0;
  bool operator==(const CpuTicks&) const = default;
};
using DisplayId = uint32_t;

inline constexpr size_t kMaxDisplays = 16;

class ActivityProbes {
 public:
  virtual ~ActivityProbes() = default;
  // Active displays, the primary first, at most 16.
  virtual std::vector<DisplayId> active_displays() = 0;
  // Whether an active display shows the same picture as another.
  virtual bool any_display_mirrored() = 0;
  // Seconds since the last input event.
  virtual std::optional<double> idle_seconds() = 0;
  // Whether idle_seconds() follows the user's input on this desktop; false
  // where nothing tells us (some Wayland desktops), so that time away would
  // count as activity.
  virtual bool idle_seen() { return true; }
  // The bounds of the display that the frontmost ordinary window covers.
  virtual std::optional<Rect> fullscreen_front_window() = 0;
  // One rectangle per id, in order; an unknown id gives an empty rectangle.
  virtual std::vector<Rect> display_bounds(std::span<const DisplayId> ids) = 0;
  virtual std::optional<CpuTicks> cpu_ticks() = 0;
  // Bytes received by every interface but loopback.
  virtual std::optional<uint64_t> received_bytes() = 0;
  virtual std::optional<Point> pointer_location() = 0;
};

// The probes of this machine (X11 and /proc), shared by the process.
ActivityProbes& system_probes();
// A separate instance with its own display connection (tests).
std::unique_ptr<ActivityProbes> make_linux_probes();

// ---- The pure parts, apart so they can be tested with tables. ----

// The first rectangle whose width, height, x and y each differ from `r` by
// strictly less than one point.
std::optional<Rect> find_matching_rect(std::span<const Rect> candidates, const Rect& r);

// The "cpu" line of /proc/stat: busy = user + nice + system + irq + softirq
// + steal, total = busy + idle + iowait.
std::optional<CpuTicks> parse_proc_stat(std::string_view text);

// The sum of the received-bytes column of /proc/net/dev over the interfaces
// that `is_loopback` does not name; 0 when none qualifies, none when the
// text is not that table.
std::optional<uint64_t> parse_proc_net_dev(std::string_view text,
                                           const std::function<bool(std::string_view)>& is_loopback);

// An idle time read from the system: none for a negative or non-finite
// value, 0 for zero and negative zero.
std::optional<double> checked_idle(double seconds);

// A point of the top-left screen space moved to the bottom-left origin of a
// primary display of the given height.
Point flip_to_bottom_left(Point p, double primary_height);

// One window of the stacking order as the full-screen test sees it.
struct StackedWindow {
  bool ordinary = false;       // an application window (not a dock, panel, menu, floating window, hidden)
  std::optional<Rect> frame;   // none when its geometry could not be read
};
// The first ordinary window of `top_first` decides: the display it covers,
// or none.
std::optional<Rect> front_fullscreen(std::span<const StackedWindow> top_first, std::span<const Rect> displays);

// One monitor as the display server reports it.
struct MonitorInfo {
  DisplayId id = 0;
  bool primary = false;
  int outputs = 1;  // more than one: the outputs show the same picture
  Rect bounds;      // in the server's root coordinates
};
// Mirroring: a monitor fed to several outputs, or two with the same bounds.
bool any_mirrored(std::span<const MonitorInfo> monitors);

}  // namespace tw
