/*
 * Drives a QuickPanel against an in-memory window and a clock moved by hand, checking each press,
 * hide, hold and idle release without a desktop. The fixture's callbacks write down events, usage
 * keys and log lines, which the tests compare. Delayed jobs pile up in `later` until a test runs
 * them, and the idle thread's posts wait in a locked queue that run_next_task() empties, so the
 * panel's own work stays on the test's thread. The grace after a hold follows the fake clock,
 * while the idle release waits in real time, cut to 1 ms.
 */
#include "app/quick/quick_panel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <utility>

namespace tw {
namespace {

// Keeps the window's state in plain public flags that a test both sets (to mimic the user moving
// the focus) and reads back. Showing sets visibility and focus together, and hiding or destroying
// clears both.
class FakeQuickWindows final : public QuickWindowBackend {
 public:
  bool exists() const override { return built; }
  Status build() override {
    // Leaves `built` false, so the next press tries to build again; the "detail" text is what the
    // panel puts in its log line.
    if (fail_build) return Message("error.unknown").with("detail", "no display");
    built = true;
    ++builds;
    return {};
  }
  void destroy() override { built = shown = has_focus = false; }
  std::optional<bool> visible() const override { return shown; }
  bool focused() const override { return has_focus; }
  std::optional<PanelMonitor> monitor_under_pointer() const override { return pointer; }
  std::optional<PanelMonitor> primary_monitor() const override { return primary; }
  void move(PanelOrigin o) override { origin = o; }
  void resize(double w, double h) override { size = {w, h}; }
  void remember_active_window() override { ++remembered; }
  void restore_active_window() override { ++restored; }
  void show_and_focus() override { shown = has_focus = true; }
  void focus() override { has_focus = true; ++focuses; }
  void hide() override { shown = has_focus = false; }
  void set_keep_above(bool a) override { above = a; }
  bool popup_menu(const std::array<std::string, 4>& l, std::optional<std::string>& chosen) override {
    labels = l;
    // Sampled inside the call because the panel holds itself only while the menu is open, and the
    // hold is gone again once popup_menu() has returned.
    held_during_menu = held_probe ? held_probe() : false;
    chosen = menu_choice;
    return true;
  }
  bool main_window_visible() const override { return main_visible; }
  bool main_window_exists() const override { return main_exists; }

  bool built = false, shown = false, has_focus = false, fail_build = false;
  bool main_visible = false, main_exists = false, above = true, held_during_menu = false;
  int builds = 0, remembered = 0, restored = 0, focuses = 0;
  // An empty `pointer` sends the panel to `primary`; with both empty it is shown without being
  // moved.
  std::optional<PanelMonitor> pointer, primary;
  PanelOrigin origin;
  std::pair<double, double> size;
  std::array<std::string, 4> labels;
  std::optional<std::string> menu_choice;
  std::function<bool()> held_probe;
};

class QuickPanelTest : public ::testing::Test {
 protected:
  std::unique_ptr<QuickPanel> make() {
    // The callbacks capture the fixture, so the panel must go first; as a local of the test body
    // it does.
    auto panel = std::make_unique<QuickPanel>(QuickPanelOptions{
        .windows = &windows,
        .emit = [this](const std::string& e, const std::string& p) { events.push_back(e + " " + p); },
        .start_search = [this] { return search_runs; },
        .stop_search = [this] { ++search_stops; },
        .close_peek = [this] { ++peek_closes; },
        .count_usage = [this](const std::string& k) { usage.push_back(k); },
        .post_to_main = [this](std::function<void()> task) {
          {
            // The idle thread calls this while the test's thread takes tasks off, hence the lock.
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
          }
          ready.notify_all();
        },
        .run_later = [this](std::chrono::milliseconds delay, std::function<void()> job) {
          later.emplace_back(delay, std::move(job));
        },
        .log = [this](const std::string& line) { log.push_back(line); },
        .now = [this] { return clock; },
        .idle_release = std::chrono::milliseconds(1),
    });
    // Holds a bare pointer, good only while the returned panel lives.
    windows.held_probe = [p = panel.get()] { return p->held(); };
    return panel;
  }
  // Blocks with no time limit until a task arrives, so call it only after a hide that armed a
  // release. The lock is dropped before the task runs, leaving the idle thread free to post
  // meanwhile.
  void run_next_task() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !tasks.empty(); });
    auto task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    task();
  }

  FakeQuickWindows windows;
  bool search_runs = true;
  int search_stops = 0, peek_closes = 0;
  std::vector<std::string> events, usage, log;
  std::chrono::steady_clock::time_point clock{};
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later;
};

TEST(QuickPanelGeometry, PlacementAndHeights) {
  // At scale 2 the monitor is 1440 by 900 logical pixels: (1440 - 720) / 2 = 360 across and 900 *
  // 0.2 = 180 down.
  EXPECT_EQ(quick_panel_origin({0, 0, 2880, 1800, 2}), (PanelOrigin{360, 180}));
  EXPECT_EQ(quick_panel_origin({2880, 0, 2880, 1800, 2}), (PanelOrigin{1800, 180}));
  EXPECT_EQ(quick_panel_origin({0, 0, 1920, 1080, 1}), (PanelOrigin{600, 216}));
  struct Case {
    double in, out;
  };
  // Not a number needs its own case because it compares false with both bounds, so a clamp alone
  // would hand it back.
  for (auto [in, out] : {Case{10, 64}, Case{30, 64}, Case{-5, 64}, Case{300, 300}, Case{1000, 560}, Case{1e308, 560},
                         Case{std::numeric_limits<double>::infinity(), 560}, Case{std::nan(""), 64}}) {
    EXPECT_EQ(quick_panel_height(in), out) << in;
  }
}

TEST_F(QuickPanelTest, ThePressTogglesAndAReleaseDoesNothing) {
  auto panel = make();
  EXPECT_FALSE(panel->resize(300));  // before the panel exists: nothing is made
  EXPECT_FALSE(windows.built);

  panel->shortcut(KeyState::released);
  EXPECT_FALSE(windows.built);

  windows.pointer = PanelMonitor{2880, 0, 2880, 1800, 2};
  panel->shortcut(KeyState::pressed);
  EXPECT_TRUE(windows.shown);
  EXPECT_EQ(windows.origin, (PanelOrigin{1800, 180}));
  EXPECT_EQ(events, std::vector<std::string>{"quick-show null"});
  EXPECT_EQ(usage, std::vector<std::string>{"search.quick_open"});
  EXPECT_TRUE(panel->resize(1000));
  EXPECT_EQ(windows.size, (std::pair<double, double>{720, 560}));

  // Visible but another window has the focus: placed and focused again.
  windows.has_focus = false;
  windows.pointer.reset();
  windows.primary = PanelMonitor{0, 0, 2880, 1800, 2};
  panel->shortcut(KeyState::pressed);
  EXPECT_TRUE(windows.has_focus);
  EXPECT_EQ(windows.origin, (PanelOrigin{360, 180}));
  // Still 1: the second press found the panel visible, and noting the active window then would
  // lose the one to go back to.
  EXPECT_EQ(windows.remembered, 1);

  panel->shortcut(KeyState::pressed);  // visible and focused: hides
  EXPECT_FALSE(windows.shown);
  EXPECT_EQ(events.back(), "quick-hide null");
  EXPECT_EQ(peek_closes, 1);
  EXPECT_EQ(windows.restored, 1);  // the focus goes back where it was
  // Hiding keeps the window built, and the idle release it armed is never run here.
  EXPECT_EQ(windows.builds, 1);
}

TEST_F(QuickPanelTest, NoPanelWithoutTheSearchModuleOrAWindow) {
  auto panel = make();
  search_runs = false;
  panel->shortcut(KeyState::pressed);
  EXPECT_FALSE(windows.built);
  search_runs = true;
  windows.fail_build = true;
  panel->shortcut(KeyState::pressed);
  EXPECT_EQ(log, std::vector<std::string>{"[quick] could not open the panel: no display\n"});
  windows.fail_build = false;
  panel->shortcut(KeyState::pressed);
  EXPECT_TRUE(windows.shown);
}

TEST_F(QuickPanelTest, FocusLossHidesUnlessHeldOrJustReleased) {
  auto panel = make();
  panel->shortcut(KeyState::pressed);

  panel->set_hold(true);
  EXPECT_FALSE(windows.above);
  panel->focus_lost();
  EXPECT_TRUE(windows.shown);
  int focuses = windows.focuses;
  panel->focus_if_free();
  EXPECT_EQ(windows.focuses, focuses);  // a held panel does not take the focus

  panel->set_hold(false);
  EXPECT_TRUE(windows.above);
  EXPECT_EQ(windows.focuses, focuses + 1);
  clock += std::chrono::milliseconds(499);
  panel->focus_lost();
  EXPECT_TRUE(windows.shown);
  // Exactly 500 ms after the release the grace is over, so this loss hides at once instead of
  // asking for a later look.
  clock += std::chrono::milliseconds(1);
  panel->focus_lost();
  EXPECT_FALSE(windows.shown);
  // The loss within the grace asked for a second look once it is over; the
  // panel has hidden since, so that look does nothing.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].first, std::chrono::milliseconds(1));
  // The job noted generation 1 at the first show and the hide made it 2, so it returns early.
  // Emptying `later` first lets the next size check count new jobs only.
  std::exchange(later, {})[0].second();
  EXPECT_EQ(events.back(), "quick-hide null");

  // A loss of focus within the grace that is not undone hides the panel
  // when the grace is over; one whose focus came back stays.
  for (bool back : {true, false}) {
    panel->shortcut(KeyState::pressed);
    panel->set_hold(true);
    panel->set_hold(false);
    windows.has_focus = false;
    clock += std::chrono::milliseconds(100);
    panel->focus_lost();
    EXPECT_TRUE(windows.shown);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].first, std::chrono::milliseconds(400));
    windows.has_focus = back;
    // The clock has to move before the job runs: the second look goes through focus_lost() again,
    // which would find the grace still open and merely queue another job.
    clock += std::chrono::milliseconds(400);
    std::exchange(later, {})[0].second();
    EXPECT_EQ(windows.shown, back) << back;
    // Without this the next press would meet a visible, focused panel and hide it.
    if (back) panel->hide();
  }

  // A release with nothing held (the page's answer to a preview that the
  // shell closed already) neither takes the focus back nor starts a grace:
  // the user may be in another window by then.
  panel->shortcut(KeyState::pressed);
  // Puts the last real release well outside the grace. Had the empty release below stamped a new
  // time, the focus loss after it would leave the panel up.
  clock += std::chrono::seconds(1);
  windows.has_focus = false;
  focuses = windows.focuses;
  panel->set_hold(false);
  EXPECT_EQ(windows.focuses, focuses);
  panel->focus_lost();
  EXPECT_FALSE(windows.shown);

  // The main window open and visible: the focus stays where the user put it.
  windows.main_visible = true;
  int restored = windows.restored;
  panel->shortcut(KeyState::pressed);
  panel->focus_lost();
  EXPECT_FALSE(windows.shown);
  EXPECT_EQ(windows.restored, restored);
}

TEST_F(QuickPanelTest, TheContextMenuHoldsThePanelAndAnswersOnce) {
  auto panel = make();
  panel->shortcut(KeyState::pressed);
  windows.menu_choice = "qs_copy";
  panel->popup_menu({"Open", "Show in Files", "Preview", "Copy path"});
  EXPECT_TRUE(windows.held_during_menu);
  EXPECT_FALSE(panel->held());
  EXPECT_EQ(windows.labels[3], "Copy path");
  EXPECT_EQ(events.back(), "quick-menu \"copy_path\"");
  // The clock has not moved since the menu closed, so the whole 500 ms grace is left.
  panel->focus_lost();  // the focus change right after the menu closed
  EXPECT_TRUE(windows.shown);

  size_t n = events.size();
  panel->menu_event("tray_quit");  // another menu's item
  EXPECT_EQ(events.size(), n);
}

TEST_F(QuickPanelTest, IdleReleaseDestroysTheWindowUnlessShownSince) {
  auto panel = make();
  panel->shortcut(KeyState::pressed);
  panel->hide();
  panel->shortcut(KeyState::pressed);  // shown again before the release came
  // This task carries generation 2, from the hide, but the second show made it 3, so the window
  // stays. Running it before hiding again also matters because the panel keeps a single pending
  // release, which a later hide overwrites.
  run_next_task();
  EXPECT_TRUE(windows.built);

  panel->hide();
  run_next_task();
  EXPECT_FALSE(windows.built);
  EXPECT_EQ(search_stops, 1);  // no main window: the search module stops too

  // With a main window around, the release still destroys the panel but leaves the search running.
  windows.main_exists = true;
  panel->shortcut(KeyState::pressed);
  panel->hide();
  run_next_task();
  EXPECT_FALSE(windows.built);
  EXPECT_EQ(search_stops, 1);
  EXPECT_EQ(windows.builds, 2);

  size_t n = events.size();
  panel->hide();  // a hidden panel: no event, no release armed
  EXPECT_EQ(events.size(), n);
}

}  // namespace
}  // namespace tw
