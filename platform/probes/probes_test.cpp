/*
 * Feeds literal values to the probes' stateless helpers (rectangle matching, parsing of kernel
 * text tables, idle-time checks, coordinate flipping, front-window choice and mirroring) and
 * compares exact results. Several tests walk a table of cases in one loop. The system counters
 * come from the machine running the test, so only their presence and their relation to each other
 * are checked. The last test sets up the fake probes and reads the values back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/probes/probes.h"
#include "platform/probes/probes_fake.h"

namespace tw {
namespace {

// Each of the four numbers is compared on its own: 0.99 off in all four at once still matches,
// while exactly 1 off in a single one, in either direction, does not.
TEST(FindMatchingRect, ToleranceIsStrictlyUnderOnePoint) {
  const Rect display{0, 0, 1440, 900};
  struct Case {
    Rect window;
    bool match;
  } cases[] = {
      {{0, 0, 1440, 900}, true},
      {{0.5, -0.5, 1440.5, 899.5}, true},
      {{0.99, 0.99, 1440.99, 900.99}, true},
      {{1, 0, 1440, 900}, false},
      {{0, -1, 1440, 900}, false},
      {{0, 0, 1441, 900}, false},
      {{0, 0, 1440, 899}, false},
  };
  for (const auto& c : cases) {
    auto found = find_matching_rect(std::span(&display, 1), c.window);
    EXPECT_EQ(found.has_value(), c.match) << c.window.x << "," << c.window.y << " " << c.window.width;
  }
  // The candidate is returned, not the rectangle asked about; the first match wins.
  Rect displays[] = {{-1440, 0, 1440, 900}, {0, 0, 1440, 900}, {0.2, 0, 1440, 900}};
  // Both displays[1] and displays[2] are within a point of the query. The third is nearer in x
  // (0.2 against 0.4), so this also shows that order decides and not distance.
  EXPECT_EQ(find_matching_rect(displays, Rect{0.4, 0.4, 1440, 900}), displays[1]);
  EXPECT_EQ(find_matching_rect({}, Rect{}), std::nullopt);
}

// In the first case the total is the sum of all ten numbers, 1181. Busy leaves out the fourth and
// fifth (1000 and 20), which gives 161. At least four numbers are needed, and the label must be
// exactly "cpu", not "cpu0".
TEST(ProcStat, CpuLine) {
  struct Case {
    const char* text;
    std::optional<CpuTicks> want;
  } cases[] = {
      {"cpu  100 5 50 1000 20 3 2 1 0 0\ncpu0 1 2 3 4\n", CpuTicks{161, 1181}},
      {"cpu 10 0 5 100\n", CpuTicks{15, 115}},
      {"cpu\t10 0 5 100", CpuTicks{15, 115}},
      {"cpu 10 0 5\n", std::nullopt},
      {"cpu0 10 0 5 100\n", std::nullopt},
      {"cpu 10 x 5 100\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proc_stat(c.text), c.want) << c.text;
}

TEST(ProcNetDev, SumsReceivedBytesWithoutLoopback) {
  const char* table =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
      "    lo: 99999999     100    0    0    0     0          0         0 99999999     100    0    0    0     0       0          0\n"
      "  eth0: 18446744073709551000 5 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n"
      " wlan0:15 3 0 0 0 0 0 0 9 1 0 0 0 0 0 0\n";
  auto lo = [](std::string_view n) { return n == "lo"; };
  // 18446744073709551000 + 15 still fits in 64 bits but would lose its last digits in a double.
  // The second row also has no space after its colon.
  EXPECT_EQ(parse_proc_net_dev(table, lo), 18446744073709551015ull);

  const char* only_lo =
      "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n    lo: 5 1 5 1\n";
  // A table that lists only loopback is a valid reading of zero, whereas text without the table is
  // no reading at all.
  EXPECT_EQ(parse_proc_net_dev(only_lo, lo), 0u);
  EXPECT_EQ(parse_proc_net_dev("", lo), std::nullopt);
  EXPECT_EQ(parse_proc_net_dev("something else\nentirely\n", lo), std::nullopt);
}

TEST(IdleTime, Checked) {
  EXPECT_EQ(checked_idle(-1), std::nullopt);
  EXPECT_EQ(checked_idle(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(checked_idle(std::nan("")), std::nullopt);
  auto negative_zero = checked_idle(-0.0);
  ASSERT_TRUE(negative_zero);
  EXPECT_EQ(*negative_zero, 0.0);
  // -0.0 == 0.0 holds, so the comparison above cannot tell whether the sign was dropped.
  EXPECT_FALSE(std::signbit(*negative_zero));
  EXPECT_EQ(checked_idle(3.5), 3.5);
}

// Only y changes, to the height minus y: 900 - 0 = 900 at the top and 900 - 900 = 0 at the bottom.
TEST(Pointer, TopLeftCornerBecomesTheFullHeight) {
  EXPECT_EQ(flip_to_bottom_left(Point{0, 0}, 900), (Point{0, 900}));
  EXPECT_EQ(flip_to_bottom_left(Point{10, 900}, 900), (Point{10, 0}));
}

TEST(FrontFullscreen, FirstOrdinaryWindowDecides) {
  Rect displays[] = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
  // Covers the first display exactly, so only its false flag can keep it from being the answer.
  StackedWindow panel{false, Rect{0, 0, 1440, 900}};
  StackedWindow full{true, Rect{1440, 0, 1920, 1080}};
  StackedWindow small{true, Rect{10, 10, 300, 200}};
  StackedWindow unreadable{true, std::nullopt};
  struct Case {
    std::vector<StackedWindow> stack;
    std::optional<Rect> want;
  } cases[] = {
      {{full}, displays[1]},
      {{panel, full}, displays[1]},         // floating and non-ordinary windows are never considered
      {{small, full}, std::nullopt},        // a front window that covers nothing hides the one behind
      {{unreadable, full}, std::nullopt},
      {{panel}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(front_fullscreen(c.stack, displays), c.want);
  EXPECT_EQ(front_fullscreen(std::vector<StackedWindow>{full}, {}), std::nullopt);  // no display
}

TEST(Mirroring, SharedOutputsOrEqualBounds) {
  MonitorInfo a{1, true, 1, {0, 0, 1440, 900}};
  MonitorInfo b{2, false, 1, {1440, 0, 1920, 1080}};
  MonitorInfo same_as_a{3, false, 1, {0, 0, 1440, 900}};
  // Its bounds differ from those of `a`, so only the output count of 2 can make that pair count as
  // mirrored.
  MonitorInfo two_outputs{4, false, 2, {1440, 0, 1920, 1080}};
  EXPECT_FALSE(any_mirrored(std::vector{a, b}));
  EXPECT_TRUE(any_mirrored(std::vector{a, same_as_a}));
  EXPECT_TRUE(any_mirrored(std::vector{a, two_outputs}));
  EXPECT_FALSE(any_mirrored(std::vector<MonitorInfo>{}));
}

TEST(LinuxProc, CountersAreRead) {
  auto& probes = system_probes();
  auto cpu = probes.cpu_ticks();
  ASSERT_TRUE(cpu);
  EXPECT_GE(cpu->total, cpu->busy);
  EXPECT_GT(cpu->total, 0u);
  EXPECT_TRUE(probes.received_bytes().has_value());
}

TEST(FakeProbesTest, AnswersWhatWasSet) {
  FakeProbes fake;
  EXPECT_TRUE(fake.active_displays().empty());
  fake.set({.displays = {{7, {0, 0, 800, 600}}}, .idle = 12.0});
  // Id 9 was never set. It still gets an entry, an empty rectangle, so that results line up with
  // the ids asked for.
  DisplayId ids[] = {7, 9};
  EXPECT_EQ(fake.display_bounds(ids), (std::vector<Rect>{{0, 0, 800, 600}, {}}));
  EXPECT_EQ(fake.idle_seconds(), 12.0);
  fake.update([](FakeProbes::State& s) { s.idle.reset(); });
  EXPECT_EQ(fake.idle_seconds(), std::nullopt);
}

}  // namespace
}  // namespace tw
