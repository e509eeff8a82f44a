// Test tool: a plain application window, for a test to click on or to give
// the focus to.
//
//   tw_x11_window TITLE [--fullscreen]
//
// It maps a 320x200 window named TITLE that accepts the focus (or one that
// asks the window manager for the full screen), prints the window's id in
// decimal once it is mapped, then "click X Y" for every mouse button press
// it gets (window coordinates), and waits until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  bool fullscreen = argc == 3 && std::strcmp(argv[2], "--fullscreen") == 0;
  if (argc != 2 && !fullscreen) {
    std::fprintf(stderr, "usage: tw_x11_window TITLE [--fullscreen]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "tw_x11_window: no display\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 40, 40, 320, 200, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, argv[1]);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  Atom protocols = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &protocols, 1);
  if (fullscreen) {
    // Asked before mapping: the window manager reads _NET_WM_STATE then.
    Atom state = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state), 1);
  }
  XSelectInput(display, window, StructureNotifyMask | ButtonPressMask);
  XMapWindow(display, window);
  bool announced = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !announced) {
      std::printf("%lu\n", static_cast<unsigned long>(window));
      std::fflush(stdout);
      announced = true;
    }
    if (event.type == ButtonPress) {
      std::printf("click %d %d\n", event.xbutton.x, event.xbutton.y);
      std::fflush(stdout);
    }
    if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == protocols) return 0;
  }
}
