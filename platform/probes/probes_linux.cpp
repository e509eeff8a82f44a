/*
 * Answers the activity probes from the X server, the /proc files and, in a Wayland session, the
 * compositor's idle reading. Probes that need X take the session's mutex, call ensure() to open or
 * reopen the connection, and then query; when that fails they return their "no information" value.
 * Monitor and window positions arrive in root coordinates and are shifted so that the primary
 * monitor's corner is the origin. The /proc probes read a file and leave its meaning to the
 * parsers in probes.cpp.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/basics/basics.h"
#include "platform/probes/probes.h"
#include "platform/probes/wayland_idle.h"

namespace tw {

namespace {

// The head of a /proc file (the parts we need come first); none when it
// cannot be read.
std::optional<std::string> read_head(const char* path, size_t max) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out(max, '\0');
  size_t done = 0;
  // read() may return less than asked, so it is repeated until the buffer is full or the file
  // ends. A call interrupted by a signal is tried again.
  while (done < max) {
    ssize_t n = ::read(fd, out.data() + done, max - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // Cuts off the unused zero bytes, which the parsers would otherwise see as text.
  out.resize(done);
  return out;
}

// XCB replies are allocated with malloc() and must be released with free().
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// The connection to the X display. Window queries go through XCB, whose
// errors come back with the reply (a window may vanish between two
// requests); Xlib serves only the RandR and screen-saver queries on the root
// window, which cannot fail that way. Used under one lock; opened on first
// use and again after it broke, at most every few seconds.
class X11Session {
 public:
  ~X11Session() { close(); }

  // Taken by the caller around ensure() and the queries that follow; the methods here do not lock
  // it themselves.
  std::mutex mutex;

  // Must return true before any query method is used, since those rely on xcb_ being open and the
  // atoms being known.
  bool ensure() {
    // An XCB connection that has an error stays broken, so it is closed and opened anew.
    if (xcb_ && !xcb_connection_has_error(xcb_)) return true;
    close();
    auto now = std::chrono::steady_clock::now();
    // The five seconds count from the last attempt, whether or not it worked, so polling callers
    // do not try to connect on each call.
    if (tried_ && now - last_try_ < std::chrono::seconds(5)) return false;
    tried_ = true;
    last_try_ = now;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    int screen = 0;
    xcb_ = xcb_connect(name, &screen);
    // xcb_connect() returns an object even when it fails, and that object must still be
    // disconnected; close() does so.
    if (xcb_connection_has_error(xcb_)) {
      close();
      return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(xcb_));
    // Steps to the screen named in DISPLAY: ":0.1" gives screen 1, so one step. If the server has
    // fewer screens, the iterator runs out and the attempt fails.
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      close();
      return false;
    }
    root_ = it.data->root;
    screen_rect_ = Rect{0, 0, double(it.data->width_in_pixels), double(it.data->height_in_pixels)};
    // A second, separate connection for Xlib. If it fails the session still counts as open:
    // monitors() falls back to the whole screen and idle_seconds() gives none.
    dpy_ = XOpenDisplay(name);
    if (dpy_) {
      int ev = 0, err = 0, major = 0, minor = 0;
      // Monitor lists came with RandR 1.5, so 1.4 is refused and 1.5 or 2.0 accepted.
      randr_ = XRRQueryExtension(dpy_, &ev, &err) && XRRQueryVersion(dpy_, &major, &minor) &&
               (major > 1 || (major == 1 && minor >= 5));
      screensaver_ = XScreenSaverQueryExtension(dpy_, &ev, &err);
    }
    // Atom numbers belong to one run of the server, so they are looked up again after each
    // reconnect.
    for (auto& [atom, text] : atom_names()) *atom = intern(text);
    return true;
  }

  // Active monitors, the primary first, at most 16; the whole screen when
  // the server cannot list monitors.
  std::vector<MonitorInfo> monitors() {
    std::vector<MonitorInfo> out;
    if (dpy_ && randr_) {
      int n = 0;
      XRRMonitorInfo* list = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &n);
      for (int i = 0; list && i < n; ++i) {
        out.push_back({static_cast<DisplayId>(list[i].name), list[i].primary != 0, list[i].noutput,
                       Rect{double(list[i].x), double(list[i].y), double(list[i].width), double(list[i].height)}});
      }
      if (list) XRRFreeMonitors(list);
      // The primary is moved forward before the list is cut to 16, so the cut cannot drop it. The
      // others keep the server's order.
      std::stable_partition(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; });
      if (out.size() > kMaxDisplays) out.resize(kMaxDisplays);
      // This can be empty, so callers check before they use front().
      return out;
    }
    out.push_back({0, true, 1, screen_rect_});
    return out;
  }

  std::optional<double> idle_seconds() {
    if (!dpy_ || !screensaver_) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<double> out;
    // The server reports milliseconds: 1500 becomes 1.5 seconds.
    if (XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), info)) out = checked_idle(double(info->idle) / 1000.0);
    XFree(info);
    return out;
  }

  std::optional<Point> pointer_root() {
    XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(xcb_, xcb_query_pointer(xcb_, root_), nullptr),
                                              std::free);
    // same_screen is false while the pointer is on another X screen, where these coordinates would
    // not refer to our root window.
    if (!reply || !reply->same_screen) return std::nullopt;
    return Point{double(reply->root_x), double(reply->root_y)};
  }

  // The client windows, top first.
  std::vector<xcb_window_t> stacking() {
    std::vector<xcb_window_t> out;
    auto list = property(root_, atom_stacking_, XCB_ATOM_WINDOW);
    if (!list) return out;
    auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    int n = xcb_get_property_value_length(list.get()) / int(sizeof(xcb_window_t));
    // The window manager lists windows from bottom to top, so the array is walked backwards.
    for (int i = n - 1; i >= 0; --i) out.push_back(ids[i]);
    return out;
  }

  // An early return leaves `ordinary` false, which tells the search to pass over this window and
  // look at the next one down.
  StackedWindow describe(xcb_window_t w) {
    StackedWindow out;
    XcbReply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(xcb_, xcb_get_window_attributes(xcb_, w), nullptr), std::free);
    // No reply means that the window vanished after it was listed; it is treated like one that is
    // not on screen.
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return out;
    if (auto type = property(w, atom_type_, XCB_ATOM_ATOM)) {
      if (xcb_get_property_value_length(type.get()) >= int(sizeof(xcb_atom_t))) {
        xcb_atom_t first = *static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
        // The first type listed is the one the window prefers, so it alone decides. A window
        // without the property counts as ordinary.
        if (first != atom_type_normal_ && first != atom_type_dialog_) return out;
      }
    }
    if (auto state = property(w, atom_state_, XCB_ATOM_ATOM)) {
      auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
      int n = xcb_get_property_value_length(state.get()) / int(sizeof(xcb_atom_t));
      for (int i = 0; i < n; ++i) {
        // Minimized windows and those kept above others are passed over, so a small floating
        // window does not hide a full-screen one beneath it.
        if (atoms[i] == atom_hidden_ || atoms[i] == atom_above_) return out;
      }
    }
    out.ordinary = true;
    XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(xcb_, xcb_get_geometry(xcb_, w), nullptr),
                                           std::free);
    // The geometry's own x and y are relative to the parent, often the window manager's frame, so
    // the window's corner is translated to root coordinates. If either reply is missing, the frame
    // stays empty.
    XcbReply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(xcb_, xcb_translate_coordinates(xcb_, w, root_, 0, 0), nullptr), std::free);
    if (geo && at) out.frame = Rect{double(at->dst_x), double(at->dst_y), double(geo->width), double(geo->height)};
    return out;
  }

 private:
  using PropertyReply = XcbReply<xcb_get_property_reply_t>;

  // Returns the property only if it has the expected type and 32-bit items, so callers can read
  // the value as an array of ids. The length limit counts 4-byte units: 4096 of them hold 4096
  // ids.
  PropertyReply property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    PropertyReply none(nullptr, std::free);
    // intern() gives this value when its request failed; the property then counts as absent.
    if (name == XCB_ATOM_NONE) return none;
    PropertyReply reply(xcb_get_property_reply(xcb_, xcb_get_property(xcb_, 0, w, name, type, 0, 4096), nullptr),
                        std::free);
    if (!reply || reply->type != type || reply->format != 32) return none;
    return reply;
  }

  xcb_atom_t intern(const char* text) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(xcb_, xcb_intern_atom(xcb_, 0, uint16_t(std::strlen(text)), text), nullptr), std::free);
    // Created when missing: a window manager that starts later uses the same.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  std::vector<std::pair<xcb_atom_t*, const char*>> atom_names() {
    return {{&atom_stacking_, "_NET_CLIENT_LIST_STACKING"},
            {&atom_type_, "_NET_WM_WINDOW_TYPE"},
            {&atom_type_normal_, "_NET_WM_WINDOW_TYPE_NORMAL"},
            {&atom_type_dialog_, "_NET_WM_WINDOW_TYPE_DIALOG"},
            {&atom_state_, "_NET_WM_STATE"},
            {&atom_hidden_, "_NET_WM_STATE_HIDDEN"},
            {&atom_above_, "_NET_WM_STATE_ABOVE"}};
  }

  // Can be called repeatedly, since the pointers are cleared. tried_ and last_try_ are kept, so
  // the pause between attempts outlives a close.
  void close() {
    if (dpy_) XCloseDisplay(dpy_);
    if (xcb_) xcb_disconnect(xcb_);
    dpy_ = nullptr;
    xcb_ = nullptr;
    randr_ = screensaver_ = false;
  }

  xcb_connection_t* xcb_ = nullptr;
  Display* dpy_ = nullptr;
  xcb_window_t root_ = 0;
  Rect screen_rect_;
  bool randr_ = false, screensaver_ = false;
  bool tried_ = false;
  std::chrono::steady_clock::time_point last_try_;
  xcb_atom_t atom_stacking_ = 0, atom_type_ = 0, atom_type_normal_ = 0, atom_type_dialog_ = 0, atom_state_ = 0,
             atom_hidden_ = 0, atom_above_ = 0;
};

// Rectangles relative to the primary monitor's top-left corner.
Rect relative(const Rect& r, const MonitorInfo& primary) {
  // With the primary at x = 1920, a monitor at x = 0 moves to -1920 and the primary itself to 0.
  return Rect{r.x - primary.bounds.x, r.y - primary.bounds.y, r.width, r.height};
}

std::vector<Rect> relative_bounds(const std::vector<MonitorInfo>& monitors) {
  std::vector<Rect> out;
  // Relies on the primary being first, as monitors() arranges.
  for (const auto& m : monitors) out.push_back(relative(m.bounds, monitors.front()));
  return out;
}

class LinuxProbes final : public ActivityProbes {
 public:
  std::vector<DisplayId> active_displays() override {
    std::lock_guard lock(x_.mutex);
    std::vector<DisplayId> ids;
    if (!x_.ensure()) return ids;
    for (const auto& m : x_.monitors()) ids.push_back(m.id);
    return ids;
  }

  bool any_display_mirrored() override {
    std::lock_guard lock(x_.mutex);
    if (!x_.ensure()) return false;
    return any_mirrored(x_.monitors());
  }

  std::optional<double> idle_seconds() override {
    // XWayland sees only the input of its own windows: ask the compositor.
    if (wayland_) {
      CompositorIdle reading = read_compositor_idle();
      // Each reading is also handed to the witness, from which idle_seen() later answers.
      idle_witness_.note(reading);
      return reading.seconds;
    }
    std::lock_guard lock(x_.mutex);
    if (!x_.ensure()) return std::nullopt;
    return x_.idle_seconds();
  }

  bool idle_seen() override {
    if (!wayland_) return true;
    // Before any reading has settled the question, one is taken now. If it is still open
    // afterwards, the answer is false.
    if (!idle_witness_.seen()) (void)idle_seconds();
    return idle_witness_.seen().value_or(false);
  }

  std::optional<Rect> fullscreen_front_window() override {
    std::lock_guard lock(x_.mutex);
    if (!x_.ensure()) return std::nullopt;
    auto monitors = x_.monitors();
    if (monitors.empty()) return std::nullopt;
    auto displays = relative_bounds(monitors);
    // The walk stops at the first ordinary window, so only the windows above
    // it are described.
    std::vector<StackedWindow> seen;
    for (xcb_window_t w : x_.stacking()) {
      seen.push_back(x_.describe(w));
      // The frame is shifted like the display rectangles; otherwise the two could not be compared
      // when the primary is not at the root's corner.
      if (seen.back().frame) seen.back().frame = relative(*seen.back().frame, monitors.front());
      if (seen.back().ordinary) break;
    }
    return front_fullscreen(seen, displays);
  }

  std::vector<Rect> display_bounds(std::span<const DisplayId> ids) override {
    std::lock_guard lock(x_.mutex);
    // Starts with empty rectangles, so unknown ids, a failed connection and an empty monitor list
    // all still give one entry per id.
    std::vector<Rect> out(ids.size());
    if (!x_.ensure()) return out;
    auto monitors = x_.monitors();
    if (monitors.empty()) return out;
    for (size_t i = 0; i < ids.size(); ++i) {
      for (const auto& m : monitors) {
        if (m.id == ids[i]) out[i] = relative(m.bounds, monitors.front());
      }
    }
    return out;
  }

  std::optional<CpuTicks> cpu_ticks() override {
    // A small buffer will do, because the total "cpu" line is the first in the file.
    auto text = read_head("/proc/stat", 4096);
    if (!text) return std::nullopt;
    return parse_proc_stat(*text);
  }

  std::optional<uint64_t> received_bytes() override {
    // The whole table is wanted here, one line per interface, hence the much larger limit.
    auto text = read_head("/proc/net/dev", 256 * 1024);
    if (!text) return std::nullopt;
    return parse_proc_net_dev(*text, [](std::string_view name) { return name == "lo"; });
  }

  std::optional<Point> pointer_location() override {
    std::lock_guard lock(x_.mutex);
    if (!x_.ensure()) return std::nullopt;
    // Callers poll the pointer many times a second; the primary monitor is
    // listed again at most once a second.
    const auto now = std::chrono::steady_clock::now();
    // A failed listing leaves primary_ empty, so the next call asks again without waiting for the
    // second to pass.
    if (!primary_ || now - primary_at_ >= std::chrono::seconds(1)) {
      auto monitors = x_.monitors();
      primary_ = monitors.empty() ? std::nullopt : std::optional<Rect>(monitors.front().bounds);
      primary_at_ = now;
    }
    auto at = x_.pointer_root();
    if (!at || !primary_) return std::nullopt;
    // With a 1920 by 1080 primary at x = 1920, y = 0, a pointer at root (2000, 100) becomes (80,
    // 100) and then (80, 980).
    return flip_to_bottom_left(Point{at->x - primary_->x, at->y - primary_->y}, primary_->height);
  }

 private:
  X11Session x_;
  // Read once: the session type does not change under a running process.
  const bool wayland_ = wayland_session();
  IdleWitness idle_witness_;
  std::optional<Rect> primary_;
  std::chrono::steady_clock::time_point primary_at_;
};

}  // namespace

ActivityProbes& system_probes() {
  // Built on first use, and just once even if several threads arrive together, so all callers
  // share one X session.
  static LinuxProbes probes;
  return probes;
}

std::unique_ptr<ActivityProbes> make_linux_probes() { return std::make_unique<LinuxProbes>(); }

}  // namespace tw
