#include "app/breaks/notices.h"

#include <gtest/gtest.h>

#include <set>

#include "app/quick/quick_key.h"
#include "platform/shortcut/global_shortcut_fake.h"

namespace tw {
namespace {

TEST(Notices, KeyTakenQueryOffersTheFirstFreeKey) {
  std::vector<std::string> tried;
  auto free = first_free_key({"alt_shift_space", "ctrl_alt_space"}, [&](const std::string& k) {
    tried.push_back(k);
    return k == "ctrl_alt_space";
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"alt_shift_space", "ctrl_alt_space"}));
  EXPECT_EQ(key_taken_query("alt_space", free), "kind=key_taken&key=alt_space&free=ctrl_alt_space");

  auto none = first_free_key({"alt_shift_space", "ctrl_alt_space"}, [](const std::string&) { return false; });
  EXPECT_EQ(key_taken_query("alt_space", none), "kind=key_taken&key=alt_space&free=");
}

ModuleView search_view(const std::string& current) {
  ModuleView view;
  view.manifest.id = "search.files";
  ChoiceSpec choice{"quick_key", "module.search.quick_key", {}, "alt_space"};
  for (const char* v : {"alt_space", "alt_shift_space", "ctrl_alt_space"}) choice.options.push_back({v, v, {}});
  view.manifest.choices.push_back(choice);
  view.enabled = true;
  view.toggles["quick"] = true;
  view.choices["quick_key"] = current;
  return view;
}

// The check as the app runs it, with the shortcut facility faked: keys that
// other programs hold, marks already in the settings.
struct KeyTakenRun {
  bool taken = true;
  std::string current = "alt_space";
  std::vector<std::string> held;  // labels of keys other programs hold
  bool portal = false;
  bool unavailable = false;
  bool answered = false;
  std::set<std::string> seen;

  FakeGlobalShortcuts shortcuts;
  std::vector<std::string> shown;

  void run() {
    shortcuts.answer_later = portal;
    for (const auto& label : held) shortcuts.take(label);
    KeyTakenCheck check;
    check.taken = [this] { return taken; };
    check.unavailable = [this] { return unavailable; };
    check.answered = [this] { return answered; };
    check.modules = [this] { return std::vector<ModuleView>{search_view(current)}; };
    check.first_free = [this](const std::vector<std::string>& candidates) {
      return first_free_key(candidates, [this](const std::string& c) { return quick_key_free(shortcuts, c); });
    };
    check.mark_seen = [this](const std::string& mark) { return seen.insert(mark).second; };
    check.show = [this](const std::string& query) { shown.push_back(query); };
    check_key_taken(check);
  }
};

TEST(Notices, KeyTakenCheckShowsOnceWithTheFirstFreeKey) {
  struct Case {
    const char* name;
    bool taken;
    std::string current;
    std::vector<std::string> held;
    bool portal;
    std::set<std::string> seen;
    std::vector<std::string> shown;
  } cases[] = {
      {"key free", false, "alt_space", {}, false, {}, {}},
      {"alt_shift_space free", true, "alt_space", {"Alt+Space"}, false, {},
       {"kind=key_taken&key=alt_space&free=alt_shift_space"}},
      {"only the last free", true, "alt_space", {"Alt+Space", "Alt+Shift+Space"}, false, {},
       {"kind=key_taken&key=alt_space&free=ctrl_alt_space"}},
      {"the current one left out", true, "ctrl_alt_space", {"Ctrl+Alt+Space"}, false, {},
       {"kind=key_taken&key=ctrl_alt_space&free=alt_space"}},
      {"all taken", true, "alt_space", {"Alt+Space", "Alt+Shift+Space", "Ctrl+Alt+Space"}, false, {},
       {"kind=key_taken&key=alt_space&free="}},
      {"already shown", true, "alt_space", {"Alt+Space"}, false, {"key_taken.alt_space"}, {}},
      {"another key's mark", true, "alt_space", {"Alt+Space"}, false, {"key_taken.ctrl_alt_space"},
       {"kind=key_taken&key=alt_space&free=alt_shift_space"}},
      {"portal: no probe, none free", true, "alt_space", {}, true, {}, {"kind=key_taken&key=alt_space&free="}},
  };
  for (const Case& c : cases) {
    KeyTakenRun r;
    r.taken = c.taken;
    r.current = c.current;
    r.held = c.held;
    r.portal = c.portal;
    r.seen = c.seen;
    r.run();
    EXPECT_EQ(r.shown, c.shown) << c.name;
    // A probe lets go at once: no shortcut stays bound behind the user's back.
    EXPECT_TRUE(r.shortcuts.bound().empty()) << c.name;
    if (c.portal) {
      EXPECT_EQ(r.shortcuts.binds, 0) << c.name;
    }
    if (c.taken) {
      EXPECT_TRUE(r.seen.count("key_taken." + c.current)) << c.name;
    }
  }
}

// A desktop without global shortcuts: no program holds the key, and no
// other key would fare better, so none is tried or offered.
TEST(Notices, ADesktopWithoutGlobalShortcutsIsToldSoOnce) {
  KeyTakenRun r;
  r.portal = true;
  r.unavailable = true;
  r.current = "ctrl_alt_space";
  r.run();
  EXPECT_EQ(r.shown, std::vector<std::string>{"kind=key_unavailable&key=ctrl_alt_space"});
  EXPECT_EQ(r.shortcuts.binds, 0);
  EXPECT_EQ(r.seen, std::set<std::string>{"key_unavailable"});
  r.current = "alt_space";
  r.run();
  EXPECT_EQ(r.shown.size(), 1u);
}

// The desktop itself answered without the key (it did not give it, the user
// declined its dialog, it took the key back): no program holds the key, so
// no notice says one does, and no other key is asked for behind the user's
// back. The settings say which it is.
TEST(Notices, AKeyTheDesktopAnsweredForGetsNoTakenNotice) {
  KeyTakenRun r;
  r.portal = true;
  r.answered = true;
  r.run();
  EXPECT_TRUE(r.shown.empty());
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(r.shortcuts.binds, 0);
}

TEST(Notices, KeyTakenCheckStopsWithoutTheSearchChoice) {
  ModuleView bare = search_view("alt_space");
  bare.manifest.choices.clear();
  ModuleView unset = search_view("alt_space");
  unset.choices.clear();
  ModuleView other = search_view("alt_space");
  other.manifest.id = "disk.usage";
  for (const ModuleView& view : {bare, unset, other}) {
    EXPECT_FALSE(quick_key_choices({view}).has_value()) << view.manifest.id;
  }
  auto choices = quick_key_choices({search_view("alt_shift_space")});
  ASSERT_TRUE(choices);
  EXPECT_EQ(choices->others, (std::vector<std::string>{"alt_space", "ctrl_alt_space"}));
}

}  // namespace
}  // namespace tw
