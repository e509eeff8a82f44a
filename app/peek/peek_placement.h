// Where the preview window appears: beside the window whose list opened it,
// so that the user can go on moving through that list and see both. Free of
// GTK, so it can be tested with tables. All rectangles are frames (window
// and decorations) in the desktop's logical pixels.
#pragma once

namespace tw {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenSize {
  int width = 0, height = 0;
  bool operator==(const ScreenSize&) const = default;
};

struct ScreenPoint {
  int x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The space left between the preview and the window it stands beside.
inline constexpr int kPreviewGap = 12;

// The preview's top-left corner. The first side of the owner, in the order
// right, left, below, above, where the whole preview fits in the work area:
// beside, it shares the owner's top; below or above, it is centred on the
// owner; either way moved along that edge into the work area. Where no side
// has room, the corner of the work area where the preview covers the least
// of the owner (of equal ones, the one farthest from it). A preview larger
// than the work area starts at the area's top or left edge.
ScreenPoint place_preview(const ScreenRect& owner, const ScreenRect& work_area, ScreenSize preview);

// The top-left corner of `frame` moved as little as it takes for the whole
// frame to lie in the work area: where the user left the preview, kept on
// screen. A frame larger than the work area starts at its top or left edge.
ScreenPoint keep_inside(const ScreenRect& frame, const ScreenRect& work_area);

}  // namespace tw
