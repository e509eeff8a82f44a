// Test tool: holds Alt+Space as another program would, so that the
// application finds the key taken.
//
//   tw_x11_grab_key
//
// It grabs Alt+Space on the root window with every combination of the lock
// keys (Caps Lock, Num Lock, Scroll Lock), prints "grabbed" once the server
// has accepted the grabs, and then waits until it is killed. A grab the
// server refuses (another client holds the key already) ends it with 1.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

bool refused = false;

int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) refused = true;
  return 0;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "tw_x11_grab_key: no display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(display);
  KeyCode space = XKeysymToKeycode(display, XK_space);
  // Num Lock is Mod2 and Scroll Lock Mod5 on the usual keymaps.
  const unsigned locks[] = {0,
                            LockMask,
                            Mod2Mask,
                            Mod5Mask,
                            LockMask | Mod2Mask,
                            LockMask | Mod5Mask,
                            Mod2Mask | Mod5Mask,
                            LockMask | Mod2Mask | Mod5Mask};
  for (unsigned lock : locks) XGrabKey(display, space, Mod1Mask | lock, root, True, GrabModeAsync, GrabModeAsync);
  // The round trip makes the server answer every grab before we speak.
  XSync(display, False);
  if (refused) {
    std::fprintf(stderr, "tw_x11_grab_key: Alt+Space is held by another client\n");
    return 1;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  // The grabs last as long as the connection; keep reading so the server
  // never blocks on us.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}
