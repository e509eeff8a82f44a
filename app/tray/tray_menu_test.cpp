/*
 * Feeds hand-built TrayMenuInputs to build_tray_menu and checks which entries come out, in what
 * order, with what text and whether they are enabled. The ids link the rest: tray_action_for turns
 * one into an action, and menu_offers says whether a given menu accepts it. The JSON form is
 * compared with the model it was made from. The rounding of minutes_left and the header of the
 * tray picture are tested on their own.
 */
#include "app/tray/tray_menu.h"

#include <gtest/gtest.h>

#include "app/tray/tray_icon.h"

namespace tw {
namespace {

// Texts are the keys themselves, so the tests read what the menu asks for.
std::string key_text(std::string_view key) { return "[" + std::string(key) + "]"; }

// Writes a separator as "-", so one comparison covers both grouping and order. It does not descend
// into submenus; their children need a call of their own.
std::vector<std::string> ids(const MenuModel& m) {
  std::vector<std::string> out;
  for (const MenuEntry& e : m) out.push_back(e.kind == MenuEntry::Kind::separator ? "-" : e.id);
  return out;
}

// Searches the top level only. The reference points into m, so the menu must outlive its use. A
// missing id fails the test without stopping it, and the shared default entry gives the caller
// something to read.
const MenuEntry& find(const MenuModel& m, std::string_view id) {
  for (const MenuEntry& e : m) {
    if (e.id == id) return e;
  }
  static MenuEntry none;
  ADD_FAILURE() << "no entry " << id;
  return none;
}

using V = std::vector<std::string>;

TEST(TrayMenu, NothingRunningIsOpenAndQuit) {
  // Unset inputs give no focus, nap or awake entry at all, unlike the idle values in
  // SubmenusWhenIdle.
  MenuModel m = build_tray_menu({}, key_text);
  EXPECT_EQ(ids(m), (V{"open", "-", "quit"}));
  EXPECT_EQ(m[0].text, "[tray.open]");
  EXPECT_EQ(m[2].text, "[tray.quit]");
}

TEST(TrayMenu, EveryLineInItsOrder) {
  TrayMenuInputs in;
  in.update_version = "0.5.0";
  in.startup_new = {"A"};
  in.camera_mic = CameraMicUse{{"Zoom"}, true, true};
  in.focus = uint32_t{12};
  in.nap = NapStatus{NappingUntilWoken{}};
  in.awake = AwakeStatus{AwakeOn{}};
  MenuModel m = build_tray_menu(in, key_text);
  EXPECT_EQ(ids(m), (V{"update", "-", "startup_new", "-", "camera", "microphone", "-", "open", "-",
                       "focus_left", "focus_stop", "-", "nap_status", "nap_wake", "-", "awake_status",
                       "awake_stop", "-", "quit"}));
  EXPECT_EQ(find(m, "update").text, "[tray.update]");  // "{version}" absent from the key text
  for (const char* status : {"camera", "microphone", "focus_left", "nap_status", "awake_status"}) {
    EXPECT_FALSE(find(m, status).enabled) << status;
  }
  for (const char* action : {"update", "startup_new", "open", "focus_stop", "nap_wake", "awake_stop", "quit"}) {
    EXPECT_TRUE(find(m, action).enabled) << action;
  }
}

TEST(TrayMenu, PlaceholdersAreFilled) {
  // The return type is spelled out because the branches return both literals and strings. Keys not
  // listed come back unchanged, so the other entries still get a text.
  auto english = [](std::string_view key) -> std::string {
    if (key == "tray.update") return "Tidewell {version} is out";
    if (key == "tray.startup_new") return "New: {names}";
    if (key == "tray.mic_in_use_by") return "Mic: {apps}";
    if (key == "tray.focus_left") return "{minutes} min";
    if (key == "tray.nap.left") return "nap {minutes}";
    if (key == "tray.awake.left") return "awake {minutes}";
    return std::string(key);
  };
  TrayMenuInputs in;
  in.now = 1000;
  in.update_version = "0.5.0";
  in.startup_new = {"A", "B", "C", "D", "E"};
  in.camera_mic = CameraMicUse{{"a", "b", "c", "d"}, false, true};
  in.focus = uint32_t{7};
  // 1061 - 1000 leaves 61 seconds, which round up to the 2 minutes expected below. AwakeMinutes{0}
  // ended before now, hence 0.
  in.nap = NapStatus{NappingUntil{1061}};
  in.awake = AwakeStatus{AwakeMinutes{0}};
  MenuModel m = build_tray_menu(in, english);
  EXPECT_EQ(find(m, "update").text, "Tidewell 0.5.0 is out");
  // Only the first three of five startup names are shown before the ellipsis, while all four
  // microphone apps are listed.
  EXPECT_EQ(find(m, "startup_new").text, "New: A, B, C \u2026");
  EXPECT_EQ(find(m, "microphone").text, "Mic: a, b, c, d");
  EXPECT_EQ(find(m, "focus_left").text, "7 min");
  EXPECT_EQ(find(m, "nap_status").text, "nap 2");
  EXPECT_EQ(find(m, "awake_status").text, "awake 0");

  in.startup_new = {"A", "B", "C"};
  EXPECT_EQ(find(build_tray_menu(in, english), "startup_new").text, "New: A, B, C");
}

TEST(TrayMenu, CameraAloneAndMicrophoneWithoutApps) {
  TrayMenuInputs in;
  in.camera_mic = CameraMicUse{{}, true, false};
  EXPECT_EQ(ids(build_tray_menu(in, key_text)), (V{"camera", "-", "open", "-", "quit"}));
  // With no app names to fill in, the text comes from tray.mic_in_use instead of
  // tray.mic_in_use_by.
  in.camera_mic = CameraMicUse{{}, false, true};
  EXPECT_EQ(find(build_tray_menu(in, key_text), "microphone").text, "[tray.mic_in_use]");
}

TEST(TrayMenu, SubmenusWhenIdle) {
  TrayMenuInputs in;
  in.focus = NoFocus{};
  in.nap = NapStatus{NotNapping{}};
  in.awake = AwakeOff{};
  MenuModel m = build_tray_menu(in, key_text);
  EXPECT_EQ(ids(m), (V{"open", "-", "focus_start", "-", "nap", "-", "awake", "-", "quit"}));
  const MenuEntry& nap = find(m, "nap");
  EXPECT_EQ(nap.kind, MenuEntry::Kind::submenu);
  EXPECT_EQ(ids(nap.children), (V{"nap_30", "nap_60", "nap_woken"}));
  EXPECT_EQ(nap.children[2].text, "[tray.nap.until_woken]");
  const MenuEntry& awake = find(m, "awake");
  EXPECT_EQ(ids(awake.children),
            (V{"awake_30", "awake_60", "awake_120", "awake_downloads", "awake_idle", "awake_forever"}));
}

TEST(TrayMenu, AwakeStatusTexts) {
  struct Case {
    AwakeStatus status;
    const char* key;
  } cases[] = {{AwakeDownloads{}, "[tray.awake.until_downloads]"},
               {AwakeIdle{}, "[tray.awake.until_idle]"},
               {AwakeOn{}, "[tray.awake.on]"}};
  for (const Case& c : cases) {
    TrayMenuInputs in;
    in.awake = c.status;
    EXPECT_EQ(find(build_tray_menu(in, key_text), "awake_status").text, c.key);
  }
}

TEST(MinutesLeft, RoundsUpAndStopsAtZero) {
  // 61 seconds need a second minute and 60 are exactly one. An end time before now must give 0,
  // not an unsigned wraparound.
  EXPECT_EQ(minutes_left(1061, 1000), 2u);
  EXPECT_EQ(minutes_left(1060, 1000), 1u);
  EXPECT_EQ(minutes_left(1000, 1000), 0u);
  EXPECT_EQ(minutes_left(0, 1000), 0u);
  EXPECT_EQ(minutes_left(4600, 1000), 60u);
}

TEST(TrayAction, EveryClickableId) {
  EXPECT_EQ(tray_action_for("open"), TrayAction(OpenMainWindow{}));
  EXPECT_EQ(tray_action_for("quit"), TrayAction(QuitApp{}));
  EXPECT_EQ(tray_action_for("update"), TrayAction(NavigateTo{"update", std::nullopt}));
  EXPECT_EQ(tray_action_for("startup_new"), TrayAction(NavigateTo{"autostart", "alert.opened"}));
  // args is compared as dumped text, so key order and spacing count: "minutes" stands before
  // "mode". An empty object and null are different results here too.
  struct Call {
    const char* id;
    const char* module;
    const char* method;
    const char* args;
  } calls[] = {
      {"nap_30", "pet.desktop", "nap", R"({"minutes":30})"},
      {"nap_60", "pet.desktop", "nap", R"({"minutes":60})"},
      {"nap_woken", "pet.desktop", "nap", "{}"},
      {"nap_wake", "pet.desktop", "wake", "null"},
      {"awake_30", "power.awake", "start", R"({"minutes":30,"mode":"minutes"})"},
      {"awake_60", "power.awake", "start", R"({"minutes":60,"mode":"minutes"})"},
      {"awake_120", "power.awake", "start", R"({"minutes":120,"mode":"minutes"})"},
      {"awake_downloads", "power.awake", "start", R"({"mode":"downloads"})"},
      {"awake_idle", "power.awake", "start", R"({"mode":"idle"})"},
      {"awake_forever", "power.awake", "start", R"({"mode":"forever"})"},
      {"awake_stop", "power.awake", "stop", "null"},
  };
  for (const Call& c : calls) {
    TrayAction action = tray_action_for(c.id);
    // The pointer refers into action, so the variant needs a name. ASSERT_NE leaves the test
    // before a null pointer would be read through.
    auto* call = std::get_if<CallModule>(&action);
    ASSERT_NE(call, nullptr) << c.id;
    EXPECT_EQ(call->module, c.module);
    EXPECT_EQ(call->method, c.method);
    EXPECT_EQ(call->args.dump(), c.args) << c.id;
    // A signed and an unsigned 30 dump to the same text, so the number's type is checked
    // separately.
    if (call->args.contains("minutes")) {
      EXPECT_TRUE(call->args["minutes"].is_number_unsigned());
    }
  }
  EXPECT_EQ(tray_action_for("focus_start"), TrayAction(CallFocus{"start_focus"}));
  EXPECT_EQ(tray_action_for("focus_stop"), TrayAction(CallFocus{"stop_focus"}));
  // Status lines, submenu rows and an empty id give the empty alternative, so they stand for no
  // action.
  for (const char* inert : {"nap_status", "awake_status", "camera", "microphone", "focus_left", "nap", "awake", ""}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(tray_action_for(inert))) << inert;
  }
}

// The window draws the same menu from its JSON form, and a click there is
// taken only for an item the menu still offers.
TEST(TrayMenu, TheWindowsFormAndWhatItOffers) {
  TrayMenuInputs in;
  in.awake = AwakeOff{};
  in.focus = uint32_t{5};
  MenuModel m = build_tray_menu(in, key_text);
  Json json = menu_model_json(m);
  ASSERT_EQ(json.size(), m.size());
  EXPECT_EQ(json[0].dump(), R"({"enabled":true,"id":"open","kind":"item","text":"[tray.open]"})");
  EXPECT_EQ(json[1].dump(), R"({"kind":"separator"})");
  // The model is open, separator, focus_left, focus_stop, separator, awake, which puts the submenu
  // at index 5.
  const Json& awake = json[5];
  EXPECT_EQ(awake["kind"], "submenu");
  EXPECT_EQ(awake["id"], "awake");
  ASSERT_EQ(awake["children"].size(), 6u);
  EXPECT_EQ(awake["children"][0].dump(), R"({"enabled":true,"id":"awake_30","kind":"item","text":"[tray.awake.minutes_30]"})");

  // awake_30 and awake_forever sit inside the awake submenu, so the lookup has to reach the
  // children too.
  for (const char* offered : {"open", "focus_stop", "awake_30", "awake_forever", "quit"}) {
    EXPECT_TRUE(menu_offers(m, offered)) << offered;
  }
  // a status line, a submenu's own row, an item the menu does not hold now,
  // and no item at all
  for (const char* not_offered : {"focus_left", "awake", "awake_stop", "nap_30", "update", ""}) {
    EXPECT_FALSE(menu_offers(m, not_offered)) << not_offered;
  }
}

// The tray shows the app's mark, the picture the pages' build draws.
TEST(TrayIconPicture, IsTheMarkAt44Pixels) {
  std::string png = tray_icon_png();
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG stores numbers most significant byte first. Going through uint8_t keeps a byte of 0x80 or
  // more from being sign-extended where char is signed.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  // In a PNG the header chunk comes first, with the width at byte 16 and the height at byte 20.
  EXPECT_EQ(be32(16), 44u);
  EXPECT_EQ(be32(20), 44u);
}

}  // namespace
}  // namespace tw
