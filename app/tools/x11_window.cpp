// Test tool: a plain application window, for a test to click on or to give
// the focus to.
//
//   tw_x11_window TITLE
//
// It maps a 320x200 window named TITLE that accepts the focus, prints the
// window's id in decimal once it is mapped, and waits until it is killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw_x11_window TITLE\n");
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
  XSelectInput(display, window, StructureNotifyMask);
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
    if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == protocols) return 0;
  }
}
