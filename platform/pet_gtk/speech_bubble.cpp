/*
 * Draws the bubble with Cairo and Pango, and finds the pixels a window must keep to show it.
 * Picture and region both start from the same path and stroke it with the same line width, so a
 * change to the path changes both together. The picture is filled, bordered and then given its
 * text; the region comes from an opaque mask read back row by row. Neither result is cached here:
 * each call makes a new object that its caller must free.
 */
#include "platform/pet_gtk/speech_bubble.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace tw {

namespace {

// The offset of 1 leaves room for the border, whose line reaches half a pixel outside the path.
// The tail is taken out of the bubble's height, so the box is 28 - 5 = 23 high.
constexpr double kX = 1, kY = 1, kTail = 5, kRadius = 9;
constexpr double kBoxHeight = kBubbleHeight - kTail;

// Runs clockwise from the top right corner. The straight edges are not drawn explicitly, because
// cairo_arc joins the current point to the start of its arc. The tail's tip lands at (18, 29).
void outline(cairo_t* cr) {
  const double x = kX, y = kY, bw = kBubbleWidth, bh = kBoxHeight, r = kRadius;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + bw - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + bw - r, y + bh - r, r, 0, M_PI / 2);
  cairo_line_to(cr, x + bw / 2 + 4, y + bh);
  cairo_line_to(cr, x + bw / 2, y + bh + kTail);
  cairo_line_to(cr, x + bw / 2 - 4, y + bh);
  cairo_arc(cr, x + r, y + bh - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

cairo_surface_t* draw_speech_bubble(const std::string& text) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBubbleSurfaceWidth, kBubbleSurfaceHeight);
  cairo_t* cr = cairo_create(s);
  outline(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
  // Keeps the path, which the stroke below still needs.
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0.35, 0.3, 0.28, 0.6);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Noto Color Emoji");
  // An absolute size is in device units, so the emoji is 15 pixels whatever the font resolution.
  pango_font_description_set_absolute_size(font, 15 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), int(text.size()));
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  // Centres the text in the box alone, without the tail.
  cairo_move_to(cr, kX + (kBubbleWidth - tw) / 2.0, kY + (kBoxHeight - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  return s;
}

cairo_region_t* speech_bubble_region() {
  // The outline filled and stroked as the picture is, into a mask; a pixel
  // belongs to the bubble when it is at least half covered.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, kBubbleSurfaceWidth, kBubbleSurfaceHeight);
  cairo_t* cr = cairo_create(mask);
  outline(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Drawing must be finished before the pixels are read directly.
  cairo_surface_flush(mask);

  cairo_region_t* region = cairo_region_create();
  const unsigned char* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < kBubbleSurfaceHeight; ++y) {
    const unsigned char* row = data + y * stride;
    // Collects each stretch of covered pixels into one rectangle a pixel high, instead of adding
    // pixels singly.
    for (int x = 0; x < kBubbleSurfaceWidth;) {
      if (row[x] < 128) {
        ++x;
        continue;
      }
      int end = x;
      while (end < kBubbleSurfaceWidth && row[end] >= 128) ++end;
      cairo_rectangle_int_t run{x, y, end - x, 1};
      cairo_region_union_rectangle(region, &run);
      x = end;
    }
  }
  cairo_surface_destroy(mask);
  return region;
}

}  // namespace tw
