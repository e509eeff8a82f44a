/*
 * Pins down the state file's exact text, what the parser accepts and how item keys are formed. A
 * state with three different entries is written, compared with literal text and parsed back. A
 * table of small documents then separates those that are read from those that fall back to the
 * default state, and the last test checks keys with and without a program.
 */
#include "modules/autostart_watch/startwatch_state.h"

#include <gtest/gtest.h>

#include "core/host/host_test_support.h"

namespace tw {
namespace {

TEST(StartwatchState, WrittenByteForByteAndReadBack) {
  StartwatchState state;
  // The default state is written too: null for `known`, since no scan has run, and an empty list.
  EXPECT_EQ(startwatch_state_text(state), "{\n  \"known\": null,\n  \"pending\": []\n}");
  // Given out of order on purpose: the expected text has the Daemon key first, because the set
  // sorts them.
  state.known = std::set<std::string>{"UserAgent|/b|", "Daemon|/a|/bin/a"};
  NewItem one;
  one.kind = ItemKind::login_item;
  one.label = "Été";
  one.program = "/usr/bin/x";
  one.location = "/home/u/.config/autostart/x.desktop";
  one.signature = Signature{Signature::Valid{"Debian", false}};
  one.seen = 1700000000;
  // Sets neither kind nor time, so the defaults "user_agent" and 0 have to show up in the text.
  // Between them the three entries cover a valid, an invalid and an unsigned signature.
  NewItem two;
  two.label = "two";
  two.app_name = "Two";
  two.location = "/l";
  two.signature = Signature{Signature::Invalid{InvalidReason::tampered, std::nullopt}};
  NewItem three;
  three.kind = ItemKind::daemon;
  three.label = "three";
  three.location = "/m";
  three.signature = Signature{Signature::Unsigned{}};
  state.pending = {one, two, three};
  const char* want = R"({
  "known": [
    "Daemon|/a|/bin/a",
    "UserAgent|/b|"
  ],
  "pending": [
    {
      "kind": "login_item",
      "label": "Été",
      "app_name": null,
      "program": "/usr/bin/x",
      "location": "/home/u/.config/autostart/x.desktop",
      "signature": {
        "state": "valid",
        "signer": "Debian",
        "catalog": false
      },
      "seen": 1700000000
    },
    {
      "kind": "user_agent",
      "label": "two",
      "app_name": "Two",
      "program": null,
      "location": "/l",
      "signature": {
        "state": "invalid",
        "reason": "tampered",
        "signer": null
      },
      "seen": 0
    },
    {
      "kind": "daemon",
      "label": "three",
      "app_name": null,
      "program": null,
      "location": "/m",
      "signature": {
        "state": "unsigned"
      },
      "seen": 0
    }
  ]
})";
  EXPECT_EQ(startwatch_state_text(state), want);
  // Whole states are compared, so a member that was written but not read back would fail here.
  EXPECT_EQ(parse_startwatch_state(want), state);
  // The page's object has its keys sorted, inside the signature as well, while the file keeps
  // declaration order.
  EXPECT_EQ(new_item_json(one).dump(),
            R"({"app_name":null,"kind":"login_item","label":"Été","location":"/home/u/.config/autostart/x.desktop",)"
            R"("program":"/usr/bin/x","seen":1700000000,"signature":{"catalog":false,"signer":"Debian","state":"valid"}})");
}

TEST(StartwatchState, WhatIsNotExactlyTheFileCountsAsNoFile) {
  // The smallest entry that is accepted: the four required members and none of the optional ones.
  const std::string item = R"({"kind": "daemon", "label": "l", "location": "/x", "seen": 1})";
  struct Case {
    std::string text;
    bool default_state;
  } cases[] = {
      {R"({"pending": [)" + item + R"(], "other": 1})", false},  // "known" absent: null; unknown keys skipped
      {R"({"known": ["a"], "pending": [)" + item + "]}", false},
      {R"({"known": [], "pending": [{"kind": "daemon", "label": "l", "location": "/x", "seen": 1,)"
       R"( "app_name": null, "program": null, "signature": null}]})",
       false},
      {"", true},
      {"{", true},
      {R"({"known": null})", true},                                    // "pending" missing
      {R"({"known": [], "known": [], "pending": []})", true},         // a key twice
      {R"({"known": [], "pending": []} x)", true},                    // text after the document
      {R"({"known": [1], "pending": []})", true},
      {R"({"known": "a", "pending": []})", true},
      {R"({"pending": [{"kind": "agent", "label": "l", "location": "/x", "seen": 1}]})", true},  // unknown kind
      {R"({"pending": [{"kind": "daemon", "label": "l", "location": "/x"}]})", true},
      {R"({"pending": [{"kind": "daemon", "label": "l", "location": "/x", "seen": -1}]})", true},
      {R"({"pending": [{"kind": "daemon", "label": "l", "location": "/x", "seen": 1.5}]})", true},
      {R"({"pending": [{"kind": "daemon", "label": "l", "location": "/x", "seen": 1, "program": 3}]})", true},
      {R"({"pending": [{"kind": "daemon", "label": "l", "location": "/x", "seen": 1, "signature": {"state": "x"}}]})",
       true},
      {"[]", true},
  };
  // Acceptance is seen only as a difference from the default state, so a document meant to be
  // accepted has to carry a pending item or a known list. `{"pending": []}` would parse well and
  // still equal the default.
  for (const auto& c : cases) {
    StartwatchState s = parse_startwatch_state(c.text);
    EXPECT_EQ(s == StartwatchState{}, c.default_state) << c.text;
  }
  // A folder where the file should be, or no file: the default.
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "startup-watch.json");
  EXPECT_EQ(load_startwatch_state(dir.path() / "startup-watch.json"), StartwatchState{});
  EXPECT_EQ(load_startwatch_state(dir.path() / "none.json"), StartwatchState{});
}

TEST(StartwatchState, ItemKeys) {
  AutostartItem item;
  item.kind = ItemKind::scheduled_task;
  // The explicit length takes exactly three bytes, the last of which is not valid UTF-8.
  item.location = std::string("/a\xFF", 3);
  // The bad byte turns into the three bytes of U+FFFD, and the final bar stays although there is
  // no program.
  EXPECT_EQ(item_key(item), "ScheduledTask|/a\xEF\xBF\xBD|");
  item.kind = ItemKind::global_agent;
  item.program = "/bin/p";
  EXPECT_EQ(item_key(item), "GlobalAgent|/a\xEF\xBF\xBD|/bin/p");
}

}  // namespace
}  // namespace tw
