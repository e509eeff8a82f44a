/*
 * Drives the theme store through the real command, as a page's call would, with a desktop
 * preference that the test can flip. It checks the answers, the look of each window and the labels
 * that listeners were given.
 */
#include "app/web/window_theme.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(WindowThemes, APageSetsItsOwnWindowsThemeAndNoneFollowsTheDesktop) {
  bool desktop_dark = false;
  WindowThemes themes([&] { return desktop_dark; });
  std::vector<std::string> changed;
  themes.on_change([&](const std::string& label) { changed.push_back(label); });
  // Runs each posted job at once, so the answer is filled in before dispatch returns.
  Dispatcher d([](Job job) { job(); }, 1);
  add_window_theme_command(d, themes);
  auto call = [&](const std::string& label, const std::string& args) {
    std::string answer;
    d.dispatch({label}, R"({"cmd":"set_window_theme","args":)" + args + "}", [&](std::string r) { answer = r; });
    return answer;
  };

  EXPECT_FALSE(themes.dark("main"));
  EXPECT_EQ(call("main", R"({"theme":"dark"})"), R"({"ok":null})");
  EXPECT_TRUE(themes.dark("main"));
  EXPECT_FALSE(themes.dark("peek"));  // each window its own
  EXPECT_EQ(call("peek", R"({"theme":"light"})"), R"({"ok":null})");
  desktop_dark = true;
  // An explicit light holds against a dark desktop, while a window that never asked follows it.
  EXPECT_FALSE(themes.dark("peek"));
  EXPECT_TRUE(themes.dark("quick"));
  EXPECT_EQ(call("main", R"({"theme":null})"), R"({"ok":null})");
  desktop_dark = false;
  EXPECT_FALSE(themes.dark("main"));
  // Flipping the desktop preference is no change of a page's theme, so only the three calls are
  // listed.
  EXPECT_EQ(changed, (std::vector<std::string>{"main", "peek", "main"}));

  // A theme of another name, or of another type, changes nothing.
  for (const char* args : {R"({"theme":"blue"})", R"({"theme":1})"}) {
    EXPECT_TRUE(call("main", args).starts_with(R"({"fault":"invalid arguments for set_window_theme: `theme`: )"))
        << call("main", args);
  }
  EXPECT_EQ(changed.size(), 3u);
  d.stop();
}

}  // namespace
}  // namespace tw
