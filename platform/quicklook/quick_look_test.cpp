/*
 * Checks when preview callers hear that the panel closed, using a fake panel, a hand-driven timer
 * and a switchable main-thread answer. Each fixture test works through the shared QuickLook that
 * SetUp installs. Openings made with the search context report through its event sink, while those
 * made without it stay silent. Nothing is noticed until the timer ticks, so each test decides when
 * the watch runs.
 */
#include "platform/quicklook/quick_look.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/quicklook/quick_look_fake.h"

namespace tw {
namespace {

// The sink captures `this`, so this object must outlive the copies of the sink. In the fixture it
// is declared before `search` and therefore destroyed after it.
struct Events {
  std::mutex lock;
  std::vector<ModuleEvent> seen;
  EventSink sink() {
    return std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard l(lock);
      seen.push_back(std::move(e));
    });
  }
  // Matches name, module and an empty object payload together, so an event with the wrong sender
  // or extra data shows up as a missing count.
  size_t count(const std::string& name) {
    std::lock_guard l(lock);
    size_t n = 0;
    for (const auto& e : seen) n += e.name == name && e.module == "search.files" && e.payload == Json::object();
    return n;
  }
};

class QuickLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel = std::make_shared<FakePreviewPanel>();
    // The lambda reads `main` at each call, which lets a test move "off the main thread" halfway
    // through.
    set_shared_quick_look(std::make_unique<QuickLook>(panel, timer.timer(), [this] { return main; }));
    search.id = "search.files";
    search.events = events.sink();
  }
  // Runs before the fixture's members are destroyed, so the shared object goes while the timer and
  // flag it was given still exist.
  void TearDown() override { set_shared_quick_look(nullptr); }

  // The panel is closed by the user; the watch notices at its next step.
  void close_panel() {
    panel->visible = false;
    timer.tick();
  }

  std::shared_ptr<FakePreviewPanel> panel;
  ManualTimer timer;
  bool main = true;
  Events events;
  ModuleContext search;
};

TEST_F(QuickLookTest, TwoSearchPreviewsWhileThePanelStaysOpen) {
  open_quick_look("/a", search);
  open_quick_look("/b", search);
  EXPECT_EQ(panel->shown, (std::vector<std::string>{"/a", "/b"}));
  timer.tick();  // still visible: the newest source watches on, the older one stops
  // Two openings, yet one pending step after the tick: the watches do not pile up.
  EXPECT_EQ(timer.pending(), 1u);
  EXPECT_EQ(events.count("preview_closed"), 0u);
  close_panel();
  // One close answers both openings, but the panel is released once.
  EXPECT_EQ(events.count("preview_closed"), 2u);
  EXPECT_EQ(panel->releases, 1);
  EXPECT_FALSE(shared_quick_look().waiting());
  EXPECT_EQ(timer.pending(), 0u);  // no watch remains after the close
}

TEST_F(QuickLookTest, DiskPreviewSwitchesTheFileAndKeepsTheSearchCallback) {
  open_quick_look("/found", search);
  run_preview_on_main(run_inline(), "/scanned");
  EXPECT_EQ(panel->shown, (std::vector<std::string>{"/found", "/scanned"}));
  close_panel();
  // A second close must not deliver the callback again, so the count below stays at 1.
  close_panel();
  EXPECT_EQ(events.count("preview_closed"), 1u);
}

TEST_F(QuickLookTest, DiskPreviewAloneEmitsNothing) {
  open_quick_look("/scanned");
  close_panel();
  EXPECT_EQ(panel->shown, (std::vector<std::string>{"/scanned"}));
  EXPECT_FALSE(shared_quick_look().waiting());
  EXPECT_TRUE(events.seen.empty());
}

TEST_F(QuickLookTest, FailedOpeningsReleaseTheQuickPanelAndChangeNothing) {
  open_quick_look("/a", search);
  panel->refuse("no previewer");
  open_quick_look("/b", search);  // the search caller hears "closed" at once
  EXPECT_EQ(events.count("preview_closed"), 1u);
  open_quick_look("/c");  // the disk caller hears nothing
  EXPECT_EQ(events.count("preview_closed"), 1u);
  // The first opening still waits for its close.
  EXPECT_TRUE(shared_quick_look().waiting());
  close_panel();
  EXPECT_EQ(events.count("preview_closed"), 2u);

  // The opening of "/d" now fails on the thread check: the count goes from 2 to 3 and the panel
  // never records the path.
  main = false;  // run off the main thread
  panel->refuse("");
  open_quick_look("/d", search);
  EXPECT_EQ(events.count("preview_closed"), 3u);
  EXPECT_EQ(panel->shown, (std::vector<std::string>{"/a"}));
}

TEST_F(QuickLookTest, APanelGoneBeforeItsTimerFiresIsHarmless) {
  open_quick_look("/a", search);
  // Destroys the QuickLook while its watch step is still queued; the tick below must not reach the
  // destroyed object.
  set_shared_quick_look(nullptr);
  timer.tick();
  EXPECT_EQ(events.count("preview_closed"), 0u);  // dropped, not run
}

TEST(QuickLookThreads, MainThreadIsTheProcesssFirst) {
  EXPECT_TRUE(on_first_thread());
  bool other = true;
  // join() comes before `other` is read, so the two threads do not race on it.
  std::thread([&] { other = on_first_thread(); }).join();
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace tw
