/*
 * Computes window positions with plain integer arithmetic and no state. `place_preview` builds
 * four candidates around the owner, returns the first that fits, and otherwise scores the corners
 * of the work area; `keep_inside` only shifts a frame. Both lean on `keep_within`, which handles
 * one axis at a time.
 */
#include "app/peek/peek_placement.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tw {

namespace {

// `start` moved so that [start, start + length) lies within [low, high);
// `low` when it cannot.
int keep_within(int start, int length, int low, int high) {
  // Start 700, length 650, range 27 to 1080: the minimum gives 430. `low` is applied last, so it
  // wins when the length exceeds the range.
  return std::max(low, std::min(start, high - length));
}

// Zero for ranges that do not meet. The 64-bit result keeps the product of two overlaps from
// overflowing int.
int64_t overlap(int a, int a_length, int b, int b_length) {
  return std::max(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

}  // namespace

ScreenPoint place_preview(const ScreenRect& owner, const ScreenRect& area, ScreenSize preview) {
  const int area_right = area.x + area.width;
  const int area_bottom = area.y + area.height;
  const int w = preview.width;
  const int h = preview.height;
  auto inside = [&](ScreenPoint p) {
    return p.x >= area.x && p.y >= area.y && p.x + w <= area_right && p.y + h <= area_bottom;
  };

  const int beside_y = keep_within(owner.y, h, area.y, area_bottom);
  // An owner at 600, 720 wide, and a preview 880 wide give 600 - 80 = 520.
  const int stacked_x = keep_within(owner.x + (owner.width - w) / 2, w, area.x, area_right);
  const std::array<ScreenPoint, 4> sides{{
      {owner.x + owner.width + kPreviewGap, beside_y},
      {owner.x - kPreviewGap - w, beside_y},
      {stacked_x, owner.y + owner.height + kPreviewGap},
      {stacked_x, owner.y - kPreviewGap - h},
  }};
  for (ScreenPoint p : sides) {
    if (inside(p)) return p;
  }

  // No side has room: the corner that hides the least of the owner.
  const int left = area.x;
  const int right = keep_within(area_right - w, w, area.x, area_right);
  const int top = area.y;
  const int bottom = keep_within(area_bottom - h, h, area.y, area_bottom);
  ScreenPoint best{left, top};
  int64_t best_cover = -1;
  int64_t best_distance = -1;
  // Order settles full ties. For owner {600, 216, 720, 300}, preview 880 by 650 and area {0, 27,
  // 1920, 1053}, both bottom corners cover 280 * 86 = 24080 at equal distance, so the right one
  // stays.
  for (ScreenPoint p : {ScreenPoint{right, bottom}, ScreenPoint{left, bottom}, ScreenPoint{right, top}, ScreenPoint{left, top}}) {
    int64_t cover = overlap(p.x, w, owner.x, owner.width) * overlap(p.y, h, owner.y, owner.height);
    // Twice the distance between the centres, squared.
    int64_t dx = (2 * int64_t{p.x} + w) - (2 * int64_t{owner.x} + owner.width);
    int64_t dy = (2 * int64_t{p.y} + h) - (2 * int64_t{owner.y} + owner.height);
    int64_t distance = dx * dx + dy * dy;
    // The negative start value makes the first corner the one to beat.
    if (best_cover < 0 || cover < best_cover || (cover == best_cover && distance > best_distance)) {
      best = p;
      best_cover = cover;
      best_distance = distance;
    }
  }
  return best;
}

// A frame at 1500, 562 wide, in an area ending at 1920 moves to 1358.
ScreenPoint keep_inside(const ScreenRect& frame, const ScreenRect& area) {
  return {keep_within(frame.x, frame.width, area.x, area.x + area.width),
          keep_within(frame.y, frame.height, area.y, area.y + area.height)};
}

}  // namespace tw
