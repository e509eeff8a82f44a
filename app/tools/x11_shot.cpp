// Test tool: writes the whole X screen (or a part of it) as a PNG.
//
//   tw_x11_shot OUT.png [X Y WIDTH HEIGHT]
//
// It also prints where the picture differs from its top-left pixel (the
// desktop's colour): "found X0 Y0 X1 Y1 PIXELS" in screen coordinates, or
// "found none". With TW_SHOT_COUNT=1 in the environment it prints
// "black N light M strong S" instead, the numbers of pixels that are
//   black: pure black (what a window without a compositor shows where it is
//     transparent);
//   light: at least 0xd0 in each of red, green and blue (white that was not
//     darkened);
//   strong: more than 0x60 away from the desktop's colour in red, green or
//     blue (what a translucent drawing never is).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: tw_x11_shot OUT.png [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "tw_x11_shot: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XWindowAttributes attrs;
  XGetWindowAttributes(display, root, &attrs);
  int x = 0, y = 0, w = attrs.width, h = attrs.height;
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    w = std::atoi(argv[4]);
    h = std::atoi(argv[5]);
  }
  XImage* image = XGetImage(display, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "tw_x11_shot: cannot read the screen\n");
    return 1;
  }
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(out);
  const int stride = cairo_image_surface_get_stride(out);
  for (int row = 0; row < h; ++row) {
    auto* line = reinterpret_cast<uint32_t*>(data + row * stride);
    for (int col = 0; col < w; ++col) line[col] = uint32_t(XGetPixel(image, col, row)) & 0xFFFFFF;
  }
  cairo_surface_mark_dirty(out);
  const uint32_t background = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  long count = 0;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      if ((uint32_t(XGetPixel(image, col, row)) & 0xFFFFFF) == background) continue;
      ++count;
      if (col < x0) x0 = col;
      if (col > x1) x1 = col;
      if (row < y0) y0 = row;
      if (row > y1) y1 = row;
    }
  }
  const char* count_mode = std::getenv("TW_SHOT_COUNT");
  if (count_mode && std::string_view(count_mode) == "1") {
    auto channel = [](uint32_t p, int shift) { return int((p >> shift) & 0xff); };
    long black = 0, light = 0, strong = 0;
    for (int row = 0; row < h; ++row) {
      for (int col = 0; col < w; ++col) {
        const uint32_t p = uint32_t(XGetPixel(image, col, row)) & 0xFFFFFF;
        bool is_light = true, is_strong = false;
        for (int shift : {0, 8, 16}) {
          is_light = is_light && channel(p, shift) >= 0xd0;
          is_strong = is_strong || std::abs(channel(p, shift) - channel(background, shift)) > 0x60;
        }
        black += p == 0;
        light += is_light;
        strong += is_strong;
      }
    }
    std::printf("black %ld light %ld strong %ld\n", black, light, strong);
  } else if (count == 0) {
    std::printf("found none\n");
  } else {
    std::printf("found %d %d %d %d %ld\n", x + x0, y + y0, x + x1, y + y1, count);
  }
  cairo_status_t status = cairo_surface_write_to_png(out, argv[1]);
  cairo_surface_destroy(out);
  XDestroyImage(image);
  XCloseDisplay(display);
  return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}
