/*
 * Sends JSON messages through a dispatcher to a panel and looks at what reaches a recording window
 * backend. The dispatcher's main-thread jobs and the tasks the commands post share one queue,
 * which the test drains on its own thread after each message. A reply and its later effects, such
 * as the menu, are thus both there when the call returns.
 */
#include "app/quick/quick_commands.h"

#include <gtest/gtest.h>

#include <deque>

namespace tw {
namespace {

// A window backend that only records sizes; the panel's rules have their own
// tests.
class SizeOnlyWindows final : public QuickWindowBackend {
 public:
  bool exists() const override { return built; }
  Status build() override { return {}; }
  void destroy() override {}
  std::optional<bool> visible() const override { return true; }
  bool focused() const override { return false; }
  std::optional<PanelMonitor> monitor_under_pointer() const override { return std::nullopt; }
  std::optional<PanelMonitor> primary_monitor() const override { return std::nullopt; }
  void move(PanelOrigin) override {}
  void resize(double w, double h) override { sizes.emplace_back(w, h); }
  void remember_active_window() override {}
  void restore_active_window() override {}
  void show_and_focus() override {}
  void focus() override {}
  void hide() override {}
  void set_keep_above(bool) override {}
  bool popup_menu(const std::array<std::string, 4>& l, std::optional<std::string>&) override {
    menus.push_back(l);
    return true;
  }
  bool main_window_visible() const override { return false; }
  bool main_window_exists() const override { return false; }

  // Set by the test alone; build() leaves it false, so the window exists only from the moment the
  // test says so.
  bool built = false;
  std::vector<std::pair<double, double>> sizes;
  std::vector<std::array<std::string, 4>> menus;
};

TEST(QuickCommands, ResizeKeepsTheHeightInRangeAndMakesNoWindow) {
  std::deque<Job> main;
  Dispatcher d([&](Job j) { main.push_back(std::move(j)); }, 0);
  SizeOnlyWindows windows;
  QuickPanelOptions options;
  options.windows = &windows;
  QuickPanel panel(std::move(options));
  add_quick_commands(d, panel, [&](std::function<void()> task) { main.push_back(std::move(task)); });
  auto call = [&](const std::string& message) {
    std::string reply;
    d.dispatch({"quick"}, message, [&](std::string r) { reply = std::move(r); });
    // Runs until the queue is empty, not just once: the quick_menu job itself queues the task that
    // pops the menu up.
    while (!main.empty()) {
      auto job = std::move(main.front());
      main.pop_front();
      job();
    }
    return reply;
  };

  EXPECT_EQ(call(R"({"cmd":"quick_resize","args":{"height":300}})"), R"({"ok":null})");
  EXPECT_TRUE(windows.sizes.empty());  // before the panel exists

  windows.built = true;
  // Heights are kept within 64 and 560: 10 and -5 become 64, 300 stays, 1000 becomes 560. 1e308 is
  // too large for a float, turns into infinity and ends at 560 as well.
  for (const char* h : {"10", "1e308", "-5", "300", "1000"}) {
    EXPECT_EQ(call(std::string(R"({"cmd":"quick_resize","args":{"height":)") + h + "}}"), R"({"ok":null})");
  }
  EXPECT_EQ(windows.sizes, (std::vector<std::pair<double, double>>{{720, 64}, {720, 560}, {720, 64}, {720, 300}, {720, 560}}));
  EXPECT_NE(call(R"({"cmd":"quick_resize","args":{"height":"tall"}})").find("fault"), std::string::npos);
  EXPECT_NE(call(R"({"cmd":"quick_resize","args":{}})").find("fault"), std::string::npos);

  // Two of the four labels are missing, so the command faults before it posts anything and no menu
  // is recorded.
  EXPECT_NE(call(R"({"cmd":"quick_menu","args":{"open":"Open","reveal":"Show"}})").find("fault"), std::string::npos);
  EXPECT_TRUE(windows.menus.empty());
  EXPECT_EQ(call(R"({"cmd":"quick_menu","args":{"open":"Open","reveal":"Show","preview":"Preview","copyPath":"Copy"}})"),
            R"({"ok":null})");
  ASSERT_EQ(windows.menus.size(), 1u);
  // Labels keep the order open, reveal, preview, copyPath, so index 3 is the copy entry.
  EXPECT_EQ(windows.menus[0][3], "Copy");

  EXPECT_EQ(call(R"({"cmd":"quick_hold","args":{"on":true}})"), R"({"ok":null})");
  EXPECT_TRUE(panel.held());
  // A faulted call returns before set_hold, so the earlier hold stands.
  EXPECT_NE(call(R"({"cmd":"quick_hold","args":{"on":"yes"}})").find("fault"), std::string::npos);
  EXPECT_TRUE(panel.held());
}

}  // namespace
}  // namespace tw
