// Test and measurement tool: finds windows by role, and times how long a
// window takes to come up from inside one X client, so that no process start
// lies between the cause and the clock.
//
//   tw_x11_probe windows ROLE
//     Prints the ids (decimal) of the mapped windows whose WM_WINDOW_ROLE is
//     ROLE, one a line, and of nothing else.
//   tw_x11_probe wm
//     Ends with 0 when a window manager runs (it has named its check window
//     on the root, _NET_SUPPORTING_WM_CHECK), else with 1.
//   tw_x11_probe press ROLE [TIMEOUT_MS]
//     Types Alt+Space through the XTest extension and prints the
//     milliseconds until a window whose WM_WINDOW_ROLE is ROLE is mapped,
//     is the window manager's active window (_NET_ACTIVE_WINDOW) and holds
//     the input focus.
//   tw_x11_probe press-paint ROLE [TIMEOUT_MS]
//     As press, then goes on until the window has painted: until most of the
//     pixels of a line across its top 64 pixels differ from what the screen
//     showed there before the press. Prints both times, "12.3 45.6" (shown
//     and focused, painted).
//   tw_x11_probe composited
//     Ends with 0 when a compositing manager runs (it owns the selection
//     _NET_WM_CM_S0), else with 1.
//   tw_x11_probe at X Y
//     Prints the id of the top-level window (a window manager's frame, or an
//     override-redirect window) that shows at the point X,Y of the screen.
//   tw_x11_probe pixel X Y
//     Prints the colour the screen shows at the point X,Y as "R G B" (0-255
//     each), read from the root window (what a user sees there, without a
//     compositor).
//   tw_x11_probe popups
//     Prints "ID X Y WIDTH HEIGHT" for each mapped pop-up menu on the screen
//     (an override-redirect window of type _NET_WM_WINDOW_TYPE_POPUP_MENU),
//     one a line.
//   tw_x11_probe spawn-map COMMAND [ARG...]
//     Starts COMMAND (its input from /dev/null) and prints the milliseconds
//     until it maps a top-level window; then ends it.
//   tw_x11_probe frames ROLE
//     Prints "ready" once it watches; then "X Y WIDTH HEIGHT" of the
//     top-level window (the window manager's frame) holding a window whose
//     WM_WINDOW_ROLE is ROLE when it is mapped, and again each time it moves
//     or changes size while mapped: every place the screen showed it, each
//     as the X server reported it, not as it stands when read. Runs until
//     ended.
//
// The timings print the time as "12.3" on a line of its own; a timeout prints
// "timeout" and ends with 1.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

Window active_window(Display* d, Window root, Atom net_active) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window out = 0;
  if (XGetWindowProperty(d, root, net_active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32) {
    out = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return out;
}

std::string role_of(Display* d, Window w, Atom role_atom) {
  XTextProperty text{};
  std::string out;
  if (XGetTextProperty(d, w, &text, role_atom) && text.value) {
    out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
  }
  if (text.value) XFree(text.value);
  return out;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

// True when the input focus is `w` or a window inside it.
bool focus_within(Display* d, Window w) {
  Window focus = 0;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  while (focus != 0 && focus != PointerRoot) {
    if (focus == w) return true;
    Window root_return, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, focus, &root_return, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root_return) return false;
    focus = parent;
  }
  return false;
}

// The window may vanish between two requests; that is an answer of "no".
int quiet_errors(Display*, XErrorEvent*) { return 0; }

// Waits up to `ms` for an X event (or less); drains whatever arrived.
void wait_events(Display* d, int ms) {
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  if (XPending(d) == 0) poll(&p, 1, ms);
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

// The client windows under the window manager's frames: the windows that
// carry WM_STATE, found depth first.
void client_windows(Display* d, Window w, Atom wm_state, std::vector<Window>& out) {
  Atom type = None;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  if (type != None) {
    out.push_back(w);
    return;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) client_windows(d, children[i], wm_state, out);
  if (children) XFree(children);
}

int windows(Display* d, const std::string& role) {
  std::vector<Window> clients;
  client_windows(d, DefaultRootWindow(d), XInternAtom(d, "WM_STATE", False), clients);
  Atom role_atom = XInternAtom(d, "WM_WINDOW_ROLE", False);
  for (Window w : clients) {
    if (viewable(d, w) && role_of(d, w, role_atom) == role) std::printf("%lu\n", static_cast<unsigned long>(w));
  }
  return 0;
}

int popups(Display* d) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
  Atom type_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom menu = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable || !attrs.override_redirect) {
      continue;
    }
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool is_menu = false;
    if (XGetWindowProperty(d, children[i], type_atom, 0, 8, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      for (unsigned long k = 0; k < count; ++k) is_menu = is_menu || reinterpret_cast<Atom*>(data)[k] == menu;
    }
    if (data) XFree(data);
    if (is_menu) {
      std::printf("%lu %d %d %d %d\n", static_cast<unsigned long>(children[i]), attrs.x, attrs.y, attrs.width,
                  attrs.height);
    }
  }
  if (children) XFree(children);
  return 0;
}

int top_at(Display* d, int x, int y) {
  Window root = DefaultRootWindow(d), child = None;
  int rx, ry;
  XTranslateCoordinates(d, root, root, x, y, &rx, &ry, &child);
  std::printf("%lu\n", static_cast<unsigned long>(child));
  return 0;
}

int pixel_at(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "tw_x11_probe: no pixel at %d,%d\n", x, y);
    return 1;
  }
  unsigned long p = XGetPixel(image, 0, 0);
  auto channel = [&](unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return mask ? static_cast<int>(((p >> shift) & mask) * 255 / mask) : 0;
  };
  std::printf("%d %d %d\n", channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask));
  XDestroyImage(image);
  return 0;
}

int window_manager(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Window root = DefaultRootWindow(d);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    w = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  // A manager that died leaves the property naming a window that is gone.
  XWindowAttributes attrs;
  return w && XGetWindowAttributes(d, w, &attrs) ? 0 : 1;
}

int compositor(Display* d) {
  return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None ? 0 : 1;
}

// The pixels of row `y` (root coordinates) from x to x + width, from an
// image of the root window.
std::vector<unsigned long> row_of(XImage* image, int x, int y, int width) {
  std::vector<unsigned long> out;
  for (int i = 0; i < width; ++i) {
    int px = x + i;
    bool inside = image && px >= 0 && y >= 0 && px < image->width && y < image->height;
    out.push_back(inside ? XGetPixel(image, px, y) : 0);
  }
  return out;
}

// Until the window `w` shows something other than `before` along a line
// across its bar; false on the deadline.
bool await_paint(Display* d, Window w, XImage* before, Clock::time_point t0, int timeout_ms) {
  Window root = DefaultRootWindow(d);
  while (ms_since(t0) < timeout_ms) {
    XWindowAttributes attrs;
    int rx = 0, ry = 0;
    Window child;
    if (XGetWindowAttributes(d, w, &attrs) && XTranslateCoordinates(d, w, root, 0, 0, &rx, &ry, &child)) {
      int y = std::min(32, attrs.height - 1);
      XImage* now = XGetImage(d, w, 0, y, attrs.width, 1, AllPlanes, ZPixmap);
      if (now) {
        std::vector<unsigned long> was = row_of(before, rx, ry + y, attrs.width);
        int changed = 0;
        for (int i = 0; i < attrs.width; ++i) changed += XGetPixel(now, i, 0) != was[i];
        XDestroyImage(now);
        if (changed * 2 > attrs.width) return true;
      }
    }
    wait_events(d, 2);
  }
  return false;
}

int press(Display* d, const std::string& role, int timeout_ms, bool paint = false) {
  Window root = DefaultRootWindow(d);
  Atom net_active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  Atom role_atom = XInternAtom(d, "WM_WINDOW_ROLE", False);
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "tw_x11_probe: the display has no XTest extension\n");
    return 2;
  }
  XSelectInput(d, root, PropertyChangeMask);
  XWindowAttributes screen;
  XGetWindowAttributes(d, root, &screen);
  XImage* before = paint ? XGetImage(d, root, 0, 0, screen.width, screen.height, AllPlanes, ZPixmap) : nullptr;
  KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), space = XKeysymToKeycode(d, XK_space);
  XSync(d, False);
  auto t0 = Clock::now();
  XTestFakeKeyEvent(d, alt, True, CurrentTime);
  XTestFakeKeyEvent(d, space, True, CurrentTime);
  XTestFakeKeyEvent(d, space, False, CurrentTime);
  XTestFakeKeyEvent(d, alt, False, CurrentTime);
  XFlush(d);
  // Checked on every root property change and at least every millisecond,
  // since mapping and focusing need not change a root property last.
  while (ms_since(t0) < timeout_ms) {
    Window w = active_window(d, root, net_active);
    if (w && role_of(d, w, role_atom) == role && viewable(d, w) && focus_within(d, w)) {
      double shown = ms_since(t0);
      if (!paint) {
        std::printf("%.1f\n", shown);
        return 0;
      }
      bool painted = await_paint(d, w, before, t0, timeout_ms);
      if (before) XDestroyImage(before);
      if (!painted) break;
      std::printf("%.1f %.1f\n", shown, ms_since(t0));
      return 0;
    }
    wait_events(d, 1);
  }
  std::printf("timeout\n");
  return 1;
}

int spawn_map(Display* d, char** command, int timeout_ms) {
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  auto t0 = Clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("tw_x11_probe: fork");
    return 2;
  }
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execvp(command[0], command);
    std::perror("tw_x11_probe: exec");
    _exit(127);
  }
  int code = 1;
  while (ms_since(t0) < timeout_ms) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (XPending(d) == 0) poll(&p, 1, 10);
    bool mapped = false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.event == root) mapped = true;
    }
    if (mapped) {
      std::printf("%.1f\n", ms_since(t0));
      code = 0;
      break;
    }
  }
  if (code != 0) std::printf("timeout\n");
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return code;
}

int frames(Display* d, const std::string& role) {
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Atom role_atom = XInternAtom(d, "WM_WINDOW_ROLE", False);
  struct Place {
    Window window;
    int x, y, width, height;
  };
  // The top-level windows' places as the events gave them: by the time a
  // map is read, the window may have moved on.
  std::vector<Place> places;
  auto place_of = [&](Window w) -> Place& {
    auto it = std::find_if(places.begin(), places.end(), [w](const Place& p) { return p.window == w; });
    if (it != places.end()) return *it;
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    return places.emplace_back(Place{w, attrs.x, attrs.y, attrs.width, attrs.height});
  };
  auto print = [](const Place& p) {
    std::printf("%d %d %d %d\n", p.x, p.y, p.width, p.height);
    std::fflush(stdout);
  };
  Window frame = 0;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
      const XCreateWindowEvent& c = e.xcreatewindow;
      place_of(c.window) = Place{c.window, c.x, c.y, c.width, c.height};
    } else if (e.type == ConfigureNotify && e.xconfigure.event == root) {
      const XConfigureEvent& c = e.xconfigure;
      Place& p = place_of(c.window);
      p = Place{c.window, c.x, c.y, c.width, c.height};
      if (c.window == frame) print(p);
    } else if (e.type == MapNotify && e.xmap.event == root) {
      std::vector<Window> clients;
      client_windows(d, e.xmap.window, wm_state, clients);
      for (Window w : clients) {
        if (role_of(d, w, role_atom) == role) frame = e.xmap.window;
      }
      if (frame == e.xmap.window) print(place_of(frame));
    } else if (e.type == UnmapNotify && e.xunmap.event == root && e.xunmap.window == frame) {
      frame = 0;
    } else if (e.type == DestroyNotify && e.xdestroywindow.event == root) {
      std::erase_if(places, [&](const Place& p) { return p.window == e.xdestroywindow.window; });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: tw_x11_probe windows ROLE\n"
      "       tw_x11_probe wm\n"
      "       tw_x11_probe composited\n"
      "       tw_x11_probe popups\n"
      "       tw_x11_probe at X Y\n"
      "       tw_x11_probe pixel X Y\n"
      "       tw_x11_probe press ROLE [TIMEOUT_MS]\n"
      "       tw_x11_probe press-paint ROLE [TIMEOUT_MS]\n"
      "       tw_x11_probe spawn-map COMMAND [ARG...]\n"
      "       tw_x11_probe frames ROLE\n";
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool bare = mode == "wm" || mode == "popups" || mode == "composited";
  if (argc < 2 || (argc < 3 && !bare)) {
    std::fputs(usage, stderr);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "tw_x11_probe: no display\n");
    return 2;
  }
  XSetErrorHandler(quiet_errors);
  if (mode == "wm") return window_manager(d);
  if (mode == "composited") return compositor(d);
  if (mode == "popups") return popups(d);
  if (mode == "at" && argc > 3) return top_at(d, std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "pixel" && argc > 3) return pixel_at(d, std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "windows") return windows(d, argv[2]);
  if (mode == "press") return press(d, argv[2], argc > 3 ? std::atoi(argv[3]) : 10000);
  if (mode == "press-paint") return press(d, argv[2], argc > 3 ? std::atoi(argv[3]) : 10000, true);
  if (mode == "spawn-map") return spawn_map(d, argv + 2, 10000);
  if (mode == "frames") return frames(d, argv[2]);
  std::fputs(usage, stderr);
  return 2;
}
