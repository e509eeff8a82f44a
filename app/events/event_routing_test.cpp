/*
 * Feeds hand-written JSON through the router and the payload readers and checks which reaction
 * runs and with what value. Recorder stands in for the shell and logs calls in order. Tests of
 * plain routing go through route and compare only that log; the others keep a Recorder to look at
 * its typed arguments, or call a reader directly.
 */
#include "app/events/event_routing.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Records each reaction as one line.
struct Recorder : EventReactions {
  std::vector<std::string> calls;
  // The typed vectors keep arguments whose line in calls holds just the name of the reaction.
  std::vector<StartupReport> startups;
  std::vector<NapStatus> naps;
  std::vector<std::optional<AwakeStatus>> awakes;
  std::vector<FocusReport> focuses;
  // dump gives compact text, so a test can compare the forwarded payload exactly.
  void on_break(Json p) override { calls.push_back("break " + p.dump()); }
  void on_break_end() override { calls.push_back("break_end"); }
  void on_focus(FocusReport f) override { calls.push_back("focus"); focuses.push_back(f); }
  void on_camera_mic(Json p) override { calls.push_back("camera_mic " + p.dump()); }
  void on_startup_new(StartupReport s) override { calls.push_back("startup_new"); startups.push_back(s); }
  void on_startup_acknowledged() override { calls.push_back("startup_ack"); }
  void on_nap(NapStatus s) override { calls.push_back("nap"); naps.push_back(s); }
  void on_awake(std::optional<AwakeStatus> s) override { calls.push_back("awake"); awakes.push_back(s); }
  void on_update_available(std::string v) override { calls.push_back("update " + v); }
};

// The text must be valid JSON, since the result is unwrapped without looking at ok().
Json j(const char* text) { return parse_json(text).value(); }

std::vector<std::string> route(const char* module, const char* name, const char* payload) {
  // A new Recorder for each event, so the returned list holds nothing from earlier calls.
  Recorder r;
  route_module_event({module, name, j(payload)}, r);
  return r.calls;
}

using V = std::vector<std::string>;

TEST(EventRouting, TheReactionTable) {
  EXPECT_EQ(route("reminder.break", "break", R"({"seconds":180})"), V{R"(break {"seconds":180})"});
  // This reaction takes no argument, so even a null payload triggers it.
  EXPECT_EQ(route("reminder.break", "break_end", "null"), V{"break_end"});
  // An empty payload does not suppress the event; the reader fills in its defaults and the
  // reaction still runs.
  EXPECT_EQ(route("reminder.break", "focus", "{}"), V{"focus"});
  EXPECT_EQ(route("privacy.camera_mic", "state", R"({"camera":null})"), V{R"(camera_mic {"camera":null})"});
  EXPECT_EQ(route("autostart.watch", "new", "{}"), V{"startup_new"});
  EXPECT_EQ(route("autostart.watch", "acknowledged", "{}"), V{"startup_ack"});
  EXPECT_EQ(route("pet.desktop", "nap", "{}"), V{"nap"});
  EXPECT_EQ(route("power.awake", "state", "{}"), V{"awake"});
  EXPECT_EQ(route("app.update", "available", R"({"version":"0.5.0"})"), V{"update 0.5.0"});
}

TEST(EventRouting, EverythingElseStartsNothing) {
  EXPECT_EQ(route("disk.usage", "progress", "{}"), V{});
  // A module the router knows, with an event name it does not react to.
  EXPECT_EQ(route("reminder.break", "state", "{}"), V{});
  // Differences in case alone are enough to miss, in the module here and in the event name on the
  // next line.
  EXPECT_EQ(route("Reminder.break", "break", "{}"), V{});
  EXPECT_EQ(route("pet.desktop", "Nap", "{}"), V{});
  // The update reaction is the one that depends on the payload: without a string version nothing
  // is called. The array on the next line has no members at all, so its version reads as null.
  EXPECT_EQ(route("app.update", "available", R"({"version":5})"), V{});
  EXPECT_EQ(route("app.update", "available", "[]"), V{});
}

TEST(EventRouting, StartupReportRules) {
  Recorder r;
  // "items" is no array, so there are no names, yet the false "pet_alert" beside it is still
  // honoured.
  route_module_event({"autostart.watch", "new", j(R"({"items":"nope","pet_alert":false})")}, r);
  // The five items give three names: "A" from app_name, "b" from label because app_name is null,
  // and the empty app_name kept ahead of "c". The item with the number 1 has no label to fall back
  // on, and 7 is no object, so both are left out.
  route_module_event({"autostart.watch", "new", j(R"({"items":[
      {"app_name":"A","label":"a"}, {"app_name":null,"label":"b"}, {"app_name":"","label":"c"},
      {"app_name":1}, 7]})")}, r);
  // The string "yes" is not a boolean, so the default of true applies.
  route_module_event({"autostart.watch", "new", j(R"({"pet_alert":"yes"})")}, r);
  ASSERT_EQ(r.startups.size(), 3u);
  EXPECT_EQ(r.startups[0], (StartupReport{{}, false}));
  EXPECT_EQ(r.startups[1], (StartupReport{{"A", "b", ""}, true}));
  EXPECT_EQ(r.startups[2], (StartupReport{{}, true}));
}

// A bad end time (null, -5, 1.5) only loses the end, while a bad "active", such as the string
// "true", means no nap at all. The array payload has no members and reads as not napping.
TEST(EventRouting, NapStatusRules) {
  struct Case {
    const char* payload;
    NapStatus want;
  } cases[] = {
      {R"({"active":true,"ends_at":1700000000})", NappingUntil{1700000000}},
      {R"({"active":true,"ends_at":null})", NappingUntilWoken{}},
      {R"({"active":true})", NappingUntilWoken{}},
      {R"({"active":true,"ends_at":-5})", NappingUntilWoken{}},
      {R"({"active":true,"ends_at":1.5})", NappingUntilWoken{}},
      {R"({"active":"true","ends_at":5})", NotNapping{}},
      {R"({"active":false,"ends_at":5})", NotNapping{}},
      {"[1]", NotNapping{}},
  };
  // The payload is printed on failure because it is what tells the rows apart.
  for (const Case& c : cases) EXPECT_EQ(nap_status_from(j(c.payload)), c.want) << c.payload;
}

TEST(EventRouting, AwakeStatusRules) {
  using O = std::optional<AwakeStatus>;
  struct Case {
    const char* payload;
    // std::nullopt is the expected answer when "active" is false or absent, whatever the mode
    // says. With "active" true, the rows with an unknown, numeric or missing mode all expect
    // AwakeOn.
    O want;
  } cases[] = {
      {R"({"active":false,"mode":"idle"})", std::nullopt},
      {R"({"mode":"idle"})", std::nullopt},
      {R"({"active":true,"mode":"minutes","ends_at":99})", AwakeMinutes{99}},
      {R"({"active":true,"mode":"minutes"})", AwakeMinutes{0}},
      {R"({"active":true,"mode":"minutes","ends_at":-1})", AwakeMinutes{0}},
      {R"({"active":true,"mode":"downloads"})", AwakeDownloads{}},
      {R"({"active":true,"mode":"idle"})", AwakeIdle{}},
      {R"({"active":true,"mode":"forever"})", AwakeOn{}},
      {R"({"active":true,"mode":7})", AwakeOn{}},
      {R"({"active":true})", AwakeOn{}},
  };
  for (const Case& c : cases) EXPECT_EQ(awake_status_from(j(c.payload)), c.want) << c.payload;
}

TEST(EventRouting, FocusReportRules) {
  EXPECT_EQ(focus_report_from(j(R"({"active":true,"minutes_left":25})")), (FocusReport{true, 25u}));
  // A negative count is dropped rather than clamped to 0.
  EXPECT_EQ(focus_report_from(j(R"({"active":true,"minutes_left":-1})")), (FocusReport{true, std::nullopt}));
  // The number 1 is not the boolean true, and 2.0 is stored as a float, so both fields keep their
  // defaults.
  EXPECT_EQ(focus_report_from(j(R"({"active":1,"minutes_left":2.0})")), (FocusReport{false, std::nullopt}));
  EXPECT_EQ(focus_report_from(j("null")), (FocusReport{false, std::nullopt}));
}

TEST(ModuleEventText, KeysInDeclaredOrderPayloadVerbatim) {
  ModuleEvent e{"power.awake", "state", j(R"({"z":1,"a":{"y":[1,2],"b":null}})")};
  // Inside the payload the keys come out sorted, "a" before "z", although the text above gives "z"
  // first: the Json object does not keep insertion order.
  EXPECT_EQ(module_event_text(e),
            R"({"module":"power.awake","name":"state","payload":{"a":{"b":null,"y":[1,2]},"z":1}})");
  // The quote in the module id must come out escaped, and a nullptr payload becomes JSON null.
  EXPECT_EQ(module_event_text({"m\"x", "n", nullptr}), R"({"module":"m\"x","name":"n","payload":null})");
}

}  // namespace
}  // namespace tw
