#include "app/peek/peek_placement.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

struct Case {
  const char* what;
  ScreenRect owner;
  ScreenRect area;
  ScreenSize preview;
  ScreenPoint want;
};

// A 1920 × 1080 monitor under a 27-pixel top bar, and the window sizes the
// app uses: the main window's 880 × 620 and a framed 880 × 650 preview.
constexpr ScreenRect kWide{0, 27, 1920, 1053};
constexpr ScreenSize kPreview{880, 650};

TEST(PlacePreview, BesideTheOwnerWhereThereIsRoomElseWhereItHidesLeastOfIt) {
  const Case cases[] = {
      {"right of the main window, tops level", {100, 200, 880, 620}, kWide, kPreview, {992, 200}},
      {"left when the right has no room", {1000, 300, 880, 620}, kWide, kPreview, {108, 300}},
      {"beside, moved up into the work area", {100, 700, 880, 300}, kWide, kPreview, {992, 430}},
      {"under the quick panel's bar, centred on it", {600, 216, 720, 64}, kWide, kPreview, {520, 292}},
      {"above a window low on the screen", {600, 800, 720, 200}, kWide, kPreview, {520, 138}},
      {"under a panel at the left edge, kept on screen", {0, 100, 720, 64}, {0, 0, 1280, 1024}, kPreview, {0, 176}},
      // No side has room: a bottom corner, which leaves the grown panel's
      // bar and first rows in sight; of the two, the first in order.
      {"the grown quick panel", {600, 216, 720, 300}, kWide, kPreview, {1040, 430}},
      // The main window over the middle of a 1280 × 1024 screen, where the
      // preview used to lie over it whole: its top (the tab bar) stays clear.
      {"the main window on a small screen", {200, 202, 880, 620}, {0, 0, 1280, 1024}, kPreview, {400, 374}},
      // On a second monitor, the corner away from the owner's top-left.
      {"a second monitor", {2000, 100, 500, 400}, {1920, 0, 1280, 1024}, kPreview, {2320, 374}},
      {"nearer the right than the left", {150, 100, 500, 400}, {0, 0, 1280, 1024}, kPreview, {400, 374}},
      {"a preview larger than the work area", {0, 0, 400, 300}, {10, 20, 800, 600}, kPreview, {10, 20}},
  };
  for (const Case& c : cases) {
    ScreenPoint got = place_preview(c.owner, c.area, c.preview);
    EXPECT_EQ(got, c.want) << c.what << ": got " << got.x << "," << got.y;
  }
}

TEST(KeepInside, MovesAFrameOnlyAsFarAsTheWorkAreaAsks) {
  const struct {
    const char* what;
    ScreenRect frame;
    ScreenPoint want;
  } cases[] = {
      {"inside: left where it is", {300, 400, 562, 430}, {300, 400}},
      {"against the edges: left where it is", {0, 27, 1920, 1053}, {0, 27}},
      {"past the right and the bottom", {1500, 900, 562, 430}, {1358, 650}},
      {"past the left and under the top bar", {-200, 10, 562, 430}, {0, 27}},
      {"wider and taller than the area", {-50, 500, 2000, 1200}, {0, 27}},
  };
  for (const auto& c : cases) {
    ScreenPoint got = keep_inside(c.frame, kWide);
    EXPECT_EQ(got, c.want) << c.what << ": got " << got.x << "," << got.y;
  }
}

}  // namespace
}  // namespace tw
