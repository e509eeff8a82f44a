#include "platform/shortcut/global_shortcut.h"

#include <gtest/gtest.h>

#include "platform/shortcut/global_shortcut_fake.h"

namespace tw {
namespace {

TEST(ParseAccelerator, ReadsTheAcceleratorsAndNamesThemAsLinuxDoes) {
  struct Case {
    const char* text;
    const char* label;
    const char* keybinder;
    const char* trigger;
  };
  const Case cases[] = {
      {"Alt+Space", "Alt+Space", "<Alt>space", "ALT+space"},
      {"Control+Alt+Space", "Ctrl+Alt+Space", "<Ctrl><Alt>space", "CTRL+ALT+space"},
      {"Alt+Shift+Space", "Alt+Shift+Space", "<Alt><Shift>space", "ALT+SHIFT+space"},
      {"shift+ctrl+super+a", "Ctrl+Shift+Super+A", "<Ctrl><Shift><Super>a", "CTRL+SHIFT+LOGO+a"},
      {"F5", "F5", "f5", "f5"},
  };
  for (const auto& c : cases) {
    auto s = parse_accelerator(c.text);
    ASSERT_TRUE(s.ok()) << c.text;
    EXPECT_EQ(shortcut_label(*s), c.label);
    EXPECT_EQ(keybinder_string(*s), c.keybinder);
    EXPECT_EQ(portal_trigger(*s), c.trigger);
  }
  EXPECT_EQ(*parse_accelerator("Alt+Space"), *parse_accelerator("alt+space"));
  EXPECT_NE(*parse_accelerator("Alt+Space"), *parse_accelerator("Control+Alt+Space"));
}

TEST(ParseAccelerator, RefusesWhatIsNotOneKeyWithModifiers) {
  for (const char* text : {"", "Alt+", "+Space", "Hyper+Space", "Alt+Alt+Space", "Alt+Spa ce", "Alt+<Space>"}) {
    auto s = parse_accelerator(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error().key(), "error.unknown");
  }
}

TEST(PressGate, AHeldKeyIsOnePress) {
  using enum KeyState;
  struct Case {
    std::vector<KeyState> in;
    std::vector<KeyState> out;
  };
  const Case cases[] = {
      {{pressed, released}, {pressed, released}},
      {{pressed, pressed, pressed, released}, {pressed, released}},  // auto-repeat while held
      {{released, pressed, released}, {pressed, released}},          // a release with no press before it
      {{pressed, released, pressed, pressed, released}, {pressed, released, pressed, released}},
  };
  for (const auto& c : cases) {
    PressGate gate;
    std::vector<KeyState> out;
    for (auto s : c.in) {
      if (gate.admit(s)) out.push_back(s);
    }
    EXPECT_EQ(out, c.out);
  }
}

TEST(FakeGlobalShortcuts, TakenKeysFailAndRepeatsAreDropped) {
  FakeGlobalShortcuts fake;
  fake.take("Alt+Space");
  auto alt = *parse_accelerator("Alt+Space");
  EXPECT_FALSE(fake.bind(alt, {}).ok());
  fake.release("Alt+Space");
  int presses = 0;
  ASSERT_TRUE(fake.bind(alt, {.key = [&](KeyState s) { presses += s == KeyState::pressed; }, .confirmed = {}, .lost = {}}).ok());
  for (int i = 0; i < 5; ++i) fake.key("Alt+Space", KeyState::pressed);
  fake.key("Alt+Space", KeyState::released);
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace tw
