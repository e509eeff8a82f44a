/*
 * Checks how accelerator text becomes a shortcut and is spelled back in three notations, how a
 * stream of key states is thinned to real presses, and which shortcut backend the session
 * environment selects. Most cases sit in tables that a loop runs through, with the input printed
 * on failure where it helps. The backend test rewrites process-wide environment variables and has
 * to restore them. The last test drives the fake through refusal, binding and repeated key events.
 */
#include "platform/shortcut/global_shortcut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/shortcut/global_shortcut_fake.h"

namespace tw {
namespace {

// Each row gives one input and its three spellings. Modifiers come out in a fixed order whatever
// order they were typed in: "shift+ctrl+super+a" gives "Ctrl+Shift+Super+A", and Super is written
// LOGO in the trigger.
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
  // Letter case must not matter to equality, while an extra modifier must.
  EXPECT_EQ(*parse_accelerator("Alt+Space"), *parse_accelerator("alt+space"));
  EXPECT_NE(*parse_accelerator("Alt+Space"), *parse_accelerator("Control+Alt+Space"));
}

TEST(ParseAccelerator, RefusesWhatIsNotOneKeyWithModifiers) {
  // Each text breaks the grammar in its own way: nothing at all, no key after the plus, an empty
  // modifier, an unknown modifier, a modifier given twice, a blank inside the key, and angle
  // brackets around it.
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
    // A gate remembers earlier states, so each case needs a fresh one.
    PressGate gate;
    std::vector<KeyState> out;
    for (auto s : c.in) {
      if (gate.admit(s)) out.push_back(s);
    }
    EXPECT_EQ(out, c.out);
  }
}

// The shortcut goes by the same session rule as the idle reader: a session
// typed "wayland" asks the portal even without WAYLAND_DISPLAY, where an X
// grab would work only while an XWayland window has the focus.
TEST(SessionShortcuts, TheSessionTypeChoosesThePortal) {
  // A null pointer stands for an unset variable. The second row shows that a session type of "x11"
  // outweighs a Wayland display that is present.
  struct Case {
    const char* type;
    const char* display;
    bool portal;
  } cases[] = {
      {"wayland", nullptr, true},
      {"x11", "wayland-0", false},
      {nullptr, "wayland-0", true},
  };
  // The value is copied into a string because a later setenv may invalidate the pointer getenv
  // returned.
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  };
  // Saved before the loop and put back after it. The loop uses EXPECT, which carries on after a
  // failure, so the restore is still reached.
  auto type = saved("XDG_SESSION_TYPE");
  auto display = saved("WAYLAND_DISPLAY");
  for (const auto& c : cases) {
    put("XDG_SESSION_TYPE", c.type ? std::optional<std::string>(c.type) : std::nullopt);
    put("WAYLAND_DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
    // Only the portal answers later.
    EXPECT_EQ(!make_session_shortcuts("com.tidewell.test")->answers_at_once(), c.portal)
        << (c.type ? c.type : "(unset)") << " " << (c.display ? c.display : "(unset)");
  }
  put("XDG_SESSION_TYPE", type);
  put("WAYLAND_DISPLAY", display);
}

TEST(FakeGlobalShortcuts, TakenKeysFailAndRepeatsAreDropped) {
  FakeGlobalShortcuts fake;
  fake.take("Alt+Space");
  auto alt = *parse_accelerator("Alt+Space");
  EXPECT_FALSE(fake.bind(alt, {}).ok());
  fake.release("Alt+Space");
  int presses = 0;
  ASSERT_TRUE(fake.bind(alt, {.key = [&](KeyState s) { presses += s == KeyState::pressed; }, .confirmed = {}, .lost = {}}).ok());
  // Five presses and one release stand for a held key. The callback adds one only for a pressed
  // state, so the count ends at 1.
  for (int i = 0; i < 5; ++i) fake.key("Alt+Space", KeyState::pressed);
  fake.key("Alt+Space", KeyState::released);
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace tw
