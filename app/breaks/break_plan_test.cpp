/*
 * Checks the break planning against exact expected values, with no display needed. Payload texts
 * are parsed and passed through break_query, window plans are compared by label, page and monitor,
 * and corner placement is compared as whole rectangles. The monitor layouts get a second check,
 * that the place lies inside some monitor's frame, which does not rely on the expected numbers.
 */
#include "app/breaks/break_plan.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(BreakQuery, FallbacksForMissingOrMistypedFields) {
  struct Case {
    const char* payload;
    const char* query;
  };
  // The row with "9", -1 and 1.5 spoils every field at once, and each falls back on its own. The
  // next row pairs 2^40, which is too large, with 4294967295, the largest number taken.
  const Case cases[] = {
      {R"({"intensity":"strong","reason":"focus","seconds":300,"skip_after":30,"sat_minutes":25})",
       "intensity=strong&reason=focus&seconds=300&skip=30&sat=25&mibo=cat&lang=ja"},
      {"{}", "intensity=medium&reason=sitting&seconds=180&skip=0&sat=45&mibo=cat&lang=ja"},
      {"null", "intensity=medium&reason=sitting&seconds=180&skip=0&sat=45&mibo=cat&lang=ja"},
      {R"({"seconds":"9","skip_after":-1,"sat_minutes":1.5,"reason":"Focus","intensity":5})",
       "intensity=medium&reason=sitting&seconds=180&skip=0&sat=45&mibo=cat&lang=ja"},
      {R"({"seconds":1099511627776,"sat_minutes":4294967295})",
       "intensity=medium&reason=sitting&seconds=180&skip=0&sat=4294967295&mibo=cat&lang=ja"},
      // a payload text cannot add keys of its own
      {R"({"intensity":"light&mibo=../x"})",
       "intensity=light%26mibo%3D..%2Fx&reason=sitting&seconds=180&skip=0&sat=45&mibo=cat&lang=ja"},
  };
  for (const Case& c : cases) EXPECT_EQ(break_query(Json::parse(c.payload), "cat", "ja"), c.query) << c.payload;
  // An empty `mibo` keeps its key with no value, as for a break without the pet.
  EXPECT_EQ(break_query(Json::object(), "", "zh-CN"),
            "intensity=medium&reason=sitting&seconds=180&skip=0&sat=45&mibo=&lang=zh-CN");
}

TEST(BreakQuery, FirstFormOfTheStoredList) {
  EXPECT_EQ(first_form(std::nullopt), "");
  EXPECT_EQ(first_form(std::string(" cat , dog")), "cat");
  EXPECT_EQ(first_form(std::string(",dog")), "") << "an empty first piece is not skipped";
  EXPECT_EQ(first_form(std::string("owl")), "owl");
}

TEST(BreakWindows, OnePerMonitorOrOneCard) {
  // The second monitor is the primary one: the windows still come in monitor order, and only the
  // mark moves.
  auto plan = plan_break_windows("strong", "q", 2, 1);
  // ASSERT rather than EXPECT, because the lines below index into the plan.
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].label, "break-0");
  EXPECT_EQ(plan[0].page, "break.html?q&primary=0");
  EXPECT_EQ(plan[1].label, "break-1");
  EXPECT_EQ(plan[1].page, "break.html?q&primary=1");
  EXPECT_TRUE(plan[1].primary);

  auto bare = plan_break_windows("medium", "q", 2, std::nullopt);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_TRUE(bare[0].primary) << "the first monitor stands in for a missing primary";
  EXPECT_EQ(bare[0].page, "break.html?q&primary=1");
  EXPECT_FALSE(bare[1].primary);

  // Three monitors still give one card. It goes to the primary one, index 2, while its page says
  // primary=1 because that is a flag and not an index.
  auto card = plan_break_windows("light", "q", 3, 2);
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0].label, "break-card");
  EXPECT_EQ(card[0].page, "break.html?q&primary=1");
  EXPECT_EQ(card[0].monitor, 2u);

  EXPECT_TRUE(plan_break_windows("medium", "q", 0, std::nullopt).empty());
  EXPECT_TRUE(is_break_label("break-card"));
  EXPECT_TRUE(is_break_label("break-0"));
  // Five characters, one short of the prefix "break-".
  EXPECT_FALSE(is_break_label("break"));
  EXPECT_FALSE(is_break_label("main"));
}

TEST(BreakWindows, CardSitsInTheCorner) {
  // x = 1920 - 440 - 16 = 1464 and y = 1040 - 148 - 16 = 876.
  EXPECT_EQ(corner_rect({0, 0, 1920, 1040}, card_size(true)), (IntRect{1464, 876, 440, 148}));
  // The work area's own offset counts: x = 1920 + 1280 - 360 - 16 = 2824 and y = 32 + 1024 - 148 -
  // 16 = 892.
  EXPECT_EQ(corner_rect({1920, 32, 1280, 1024}, card_size(false)), (IntRect{2824, 892, 360, 148}));
}

// Corner windows land inside a monitor's usable area whatever the layout
// GDK reports: under XWayland a work area may be missing or lie off its
// monitor, the primary may be absent or unknown, and a small output may be
// smaller than the card.
TEST(BreakWindows, CornerWindowsStayInsideAUsableArea) {
  const CardSize card{360, 148};
  // In the spanning case the work area is cut to x 1920 to 3840 and bottom 1050, which gives 3840
  // - 360 - 16 = 3464 and 1050 - 148 - 16 = 886. On the 320 by 200 output the corner starts at x =
  // 320 - 360 - 16 = -56; the width is cut to 320 and x moves to 0, while y = 200 - 148 - 16 = 36
  // already fits.
  const struct {
    const char* name;
    MonitorLayout monitors;
    std::optional<IntRect> place;
  } cases[] = {
      {"a panel at the top", {{{0, 0, 1920, 1080}}, {{0, 32, 1920, 1048}}, 0}, IntRect{1544, 916, 360, 148}},
      {"the primary left of the first, at negative x",
       {{{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}}, {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}}, 1},
       IntRect{-376, 860, 360, 148}},
      {"no primary named", {{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, {}},
       IntRect{1544, 916, 360, 148}},
      {"a primary index past the list", {{{0, 0, 1920, 1080}}, {{0, 0, 1920, 1080}}, 5}, IntRect{1544, 916, 360, 148}},
      {"an empty work area", {{{0, 0, 1920, 1080}}, {{0, 0, 0, 0}}, 0}, IntRect{1544, 916, 360, 148}},
      {"a work area on another monitor",
       {{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {{0, 0, 1920, 1080}, {0, 0, 1920, 1050}}, 1},
       IntRect{3464, 916, 360, 148}},
      {"a work area spanning both monitors",
       {{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {{0, 0, 3840, 1050}, {0, 0, 3840, 1050}}, 1},
       IntRect{3464, 886, 360, 148}},
      {"an output smaller than the card", {{{0, 0, 320, 200}}, {{0, 0, 320, 200}}, 0}, IntRect{0, 36, 320, 148}},
      {"an empty primary frame", {{{0, 0, 0, 0}, {1920, 0, 1280, 1024}}, {{0, 0, 0, 0}, {1920, 0, 1280, 1024}}, 0},
       IntRect{2824, 860, 360, 148}},
      {"no monitors", {{}, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<IntRect> place = corner_window_rect(c.monitors, card);
    EXPECT_EQ(place, c.place) << c.name;
    // Without monitors there is no place to look for inside a frame.
    if (!place) continue;
    bool inside = false;
    for (size_t i = 0; i < c.monitors.geometry.size(); ++i) {
      const IntRect& g = c.monitors.geometry[i];
      // Compared with the frames and not the work areas, since a reported work area may lie off
      // its monitor; one frame holding the whole window is enough.
      inside = inside || (place->x >= g.x && place->y >= g.y && place->x + place->width <= g.x + g.width &&
                          place->y + place->height <= g.y + g.height);
    }
    EXPECT_TRUE(inside) << c.name;
  }
}

// A notice and a light break card shown together are stacked, not drawn
// over each other; a window that has gone leaves its place to the next.
TEST(BreakWindows, CornerWindowsShownTogetherAreStacked) {
  const MonitorLayout screen{{{0, 0, 1920, 1080}}, {{0, 0, 1920, 1080}}, 0};
  const CardSize notice{420, 168};
  const CardSize card{360, 148};
  // Places on an empty screen: the notice at 1920 - 420 - 16 = 1484 and 1080 - 168 - 16 = 896, the
  // card at 1544 and 916.
  const IntRect notice_alone{1484, 896, 420, 168};
  const IntRect card_alone{1544, 916, 360, 148};
  // "Above both" takes two steps: the notice at y 896 covers the lower card and moves to 916 - 16
  // - 168 = 732, where it covers the upper one and moves to 548. In the case after it, the taken
  // window ends at 712 + 168 = 880, above the card's 916, so the corner is free.
  const struct {
    const char* name;
    CardSize size;
    std::vector<IntRect> taken;
    IntRect place;
  } cases[] = {
      {"the card above a notice", card, {notice_alone}, IntRect{1544, 896 - 16 - 148, 360, 148}},
      {"a notice above the card", notice, {card_alone}, IntRect{1484, 916 - 16 - 168, 420, 168}},
      {"above both, taken in any order", notice, {IntRect{1544, 732, 360, 148}, card_alone},
       IntRect{1484, 732 - 16 - 168, 420, 168}},
      {"a free corner below one left higher up", card, {IntRect{1484, 712, 420, 168}}, card_alone},
      {"a window elsewhere on the screen", card, {IntRect{0, 900, 400, 168}}, card_alone},
  };
  for (const auto& c : cases) EXPECT_EQ(corner_window_rect(screen, c.size, c.taken), c.place) << c.name;

  // On a screen too low for both, the window stays on it.
  const MonitorLayout low{{{0, 0, 800, 300}}, {{0, 0, 800, 300}}, 0};
  // The notice starts at y = 300 - 168 - 16 = 116, right over the taken one. Moving above it gives
  // 116 - 16 - 168 = -68, which the last clamp brings back to 0, so the two overlap.
  EXPECT_EQ(corner_window_rect(low, notice, {IntRect{364, 116, 420, 168}}), (IntRect{364, 0, 420, 168}));
}

}  // namespace
}  // namespace tw
