#include "platform/pet_gtk/speech_bubble.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Without a compositor a window keeps exactly its shape, every pixel of it
// opaque: the shape must hold what the bubble draws and leave out its
// transparent corners and the space beside its tail.
TEST(SpeechBubble, TheWindowShapeFollowsTheDrawnOutline) {
  cairo_region_t* shape = speech_bubble_region();
  cairo_surface_t* picture = draw_speech_bubble("\xF0\x9F\x90\x9F");
  cairo_surface_flush(picture);
  const int w = kBubbleSurfaceWidth, h = kBubbleSurfaceHeight;
  ASSERT_EQ(cairo_image_surface_get_width(picture), w);
  ASSERT_EQ(cairo_image_surface_get_height(picture), h);

  struct Point {
    int x, y;
    bool inside;
  } points[] = {
      {0, 0, false},         {w - 1, 0, false},    {1, h - 8, false},    {w - 2, h - 8, false},  // round corners
      {3, h - 3, false},     {w - 4, h - 3, false},                                              // beside the tail
      {w / 2, h / 2, true},  {w / 2, h - 5, true},                                               // inside, the tail
  };
  for (const auto& p : points) EXPECT_EQ(cairo_region_contains_point(shape, p.x, p.y), p.inside) << p.x << "," << p.y;

  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  int kept = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t argb = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      const unsigned alpha = argb >> 24;
      const bool in = cairo_region_contains_point(shape, x, y);
      kept += in;
      if (alpha >= 192) EXPECT_TRUE(in) << "drawn but cut away at " << x << "," << y;
      if (in) EXPECT_GE(alpha, 64u) << "kept but transparent (black) at " << x << "," << y;
    }
  }
  EXPECT_LT(kept, w * h);
  cairo_surface_destroy(picture);
  cairo_region_destroy(shape);
}

}  // namespace
}  // namespace tw
