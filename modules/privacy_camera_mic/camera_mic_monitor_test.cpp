/*
 * Drives the monitor cycle by cycle with fake probes and a clock set by hand, and checks the
 * events, the replies and the exact text of the history file. Each test builds a Rig, which owns a
 * fresh directory and collects the emitted payloads. Tests about loading first build a Rig with
 * the history off, put a file in place and then call make, since the file is read only while a
 * monitor is being set up there.
 */
#include "modules/privacy_camera_mic/camera_mic_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/atomic_file.h"
#include "core/testing/odd_files.h"
#include "platform/media/capture_probes_fake.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The last field is in_use; the on and off forms share a name, as one device seen in two cycles
// would.
const CaptureDevice kCamOn{"Cam", DeviceKind::camera, true};
const CaptureDevice kCamOff{"Cam", DeviceKind::camera, false};
const CaptureDevice kMicOn{"Mic", DeviceKind::microphone, true};
const CaptureDevice kMicOff{"Mic", DeviceKind::microphone, false};

// The monitor's clock and emit callbacks capture this, so a Rig has to stay where it was built.
struct Rig {
  fs::path dir;
  fs::path file;
  std::shared_ptr<FakeCaptureProbes> probes = std::make_shared<FakeCaptureProbes>();
  int64_t now = 1000;
  std::vector<Json> events;
  std::unique_ptr<CameraMicMonitor> monitor;

  explicit Rig(bool history = true, bool pet_alert = true) {
    // Process id and counter together give each Rig its own directory, also when test processes
    // run side by side; remove_all clears what an earlier process with the same id may have left.
    static int n = 0;
    dir = fs::temp_directory_path() / ("tw-cammic-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "camera_mic_history.json";
    make(history, pet_alert);
  }
  ~Rig() { fs::remove_all(dir); }
  // Acts as a restart: the new monitor shares the file, probes and events with the old one, but
  // open sessions and the history in memory are gone.
  void make(bool history, bool pet_alert = true) {
    monitor = std::make_unique<CameraMicMonitor>(
        probes, [this] { return now; }, file, [this](Json j) { events.push_back(std::move(j)); }, history, pet_alert);
    monitor->load_history();
  }
  // One cycle at `t` seeing these devices and microphone apps.
  void at(int64_t t, std::vector<CaptureDevice> devices, std::vector<App> apps = {}) {
    now = t;
    probes->set(std::move(devices), std::move(apps));
    monitor->cycle();
  }
  std::string file_text() { return read_file(file).value_or("<none>"); }
};

// A device listed as idle and an empty device list both count as not in use, so no session opens
// and no event is sent.
TEST(CameraMicMonitorTest, NothingInUseSaysNothing) {
  Rig r;
  r.at(1000, {kCamOff, kMicOff});
  r.at(1002, {});
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.probes->app_calls(), 0);  // apps are asked only while a microphone records
  EXPECT_EQ(r.monitor->state_payload(), (Json{{"camera", nullptr}, {"microphone", nullptr}, {"pet_alert", true}}));
}

TEST(CameraMicMonitorTest, SessionsOpenGrowAndClose) {
  Rig r;
  // The probes name zoom before arecord, while the event lists them sorted. Both sessions open in
  // this cycle, yet only one event is sent.
  r.at(1000, {kCamOn, kMicOn}, {{"zoom", false}, {"arecord", false}});
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].dump(),
            R"({"camera":{"apps":[],"ended":null,"kind":"camera","started":1000},)"
            R"("microphone":{"apps":[{"name":"arecord","system":false},{"name":"zoom","system":false}],)"
            R"("ended":null,"kind":"microphone","started":1000},"pet_alert":true})");
  r.at(1002, {kCamOn, kMicOn}, {{"zoom", false}});  // arecord stopped: still listed
  EXPECT_EQ(r.events.size(), 1u);
  r.at(1004, {kCamOn, kMicOn}, {{"pulse", true}});  // a third joins
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[1]["microphone"]["apps"].size(), 3u);
  // Both sessions get this cycle's time, 1010, as their end, not the time of the last cycle that
  // saw them in use, 1004.
  r.at(1010, {kCamOff, kMicOff});
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[2]["camera"], nullptr);
  // Closed in one cycle: camera first; the file keeps its keys in field order.
  EXPECT_EQ(r.file_text(),
            R"([{"kind":"camera","started":1000,"ended":1010,"apps":[]},)"
            R"({"kind":"microphone","started":1000,"ended":1010,"apps":[{"name":"arecord","system":false},)"
            R"({"name":"pulse","system":true},{"name":"zoom","system":false}]}])");
  Json history = r.monitor->history_json();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["kind"], "microphone");  // newest first
  // No temporary file may stay beside the history after a write.
  EXPECT_FALSE(fs::exists(r.dir / "camera_mic_history.json.tmp"));
}

TEST(CameraMicMonitorTest, TheHistoryKeepsTwoHundred) {
  Rig r;
  // Session i runs from 10 * i to 10 * i + 4, so the last of the 201 starts at 2000. Dropping the
  // one that started at 0 leaves 10 as the oldest start, found at index 199 because the reply is
  // newest first.
  for (int i = 0; i < 201; ++i) {
    r.at(10 * i, {kCamOn});
    r.at(10 * i + 4, {kCamOff});
  }
  Json history = r.monitor->history_json();
  ASSERT_EQ(history.size(), 200u);
  EXPECT_EQ(history[199]["started"], 10);  // the very first one dropped
  auto file = parse_history(r.file_text());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 200u);
}

TEST(CameraMicMonitorTest, HistoryOffAndOnAgain) {
  Rig r;
  r.at(1, {kMicOn});
  r.at(3, {kMicOff});
  ASSERT_TRUE(fs::exists(r.file));
  r.monitor->set_history(false);
  EXPECT_FALSE(fs::exists(r.file));
  EXPECT_TRUE(r.monitor->history_json().empty());
  r.at(5, {kMicOn});
  r.at(7, {kMicOff});  // dropped while off
  EXPECT_FALSE(fs::exists(r.file));
  // Switching on brings nothing back: neither the session from 1 to 3, removed with the file, nor
  // the one from 5 to 7 is in the text below.
  r.monitor->set_history(true);
  r.at(9, {kCamOn});
  r.at(11, {kCamOff});
  EXPECT_EQ(r.file_text(), R"([{"kind":"camera","started":9,"ended":11,"apps":[]}])");
}

TEST(CameraMicMonitorTest, ClearingKeepsTheOpenSession) {
  Rig r;
  r.at(1, {kCamOn});
  r.at(3, {kCamOff});
  r.at(5, {kMicOn}, {{"a", false}});
  // Clearing touches the closed sessions only. The microphone session open since 5 goes on and,
  // closing at 7, is the only entry in the new file.
  r.monitor->clear_history();
  EXPECT_FALSE(fs::exists(r.file));
  EXPECT_FALSE(r.monitor->state_payload()["microphone"].is_null());
  r.at(7, {kMicOff});
  EXPECT_EQ(r.file_text(), R"([{"kind":"microphone","started":5,"ended":7,"apps":[{"name":"a","system":false}]}])");
}

TEST(CameraMicMonitorTest, UnreadableHistoryFilesStartEmptyAndAreReplaced) {
  // Each text fails in its own way: no JSON, a repeated key, no kind, an unknown kind, a time that
  // is not an integer, an app without its system flag, and an object where the array should be.
  const char* bad[] = {
      "not json",
      R"([{"kind":"camera","kind":"camera","started":1,"ended":2,"apps":[]}])",
      R"([{"started":1,"ended":2,"apps":[]}])",
      R"([{"kind":"screen","started":1,"ended":2,"apps":[]}])",
      R"([{"kind":"camera","started":1.5,"ended":2,"apps":[]}])",
      R"([{"kind":"camera","started":1,"ended":2,"apps":[{"name":"x"}]}])",
      R"({"kind":"camera"})",
  };
  for (const char* text : bad) {
    // With the history off, this first monitor reads nothing; make(true) then builds the one that
    // meets the planted text.
    Rig r(false);
    std::ofstream(r.file) << text;
    r.make(true);
    EXPECT_TRUE(r.monitor->history_json().empty()) << text;
    r.at(1, {kCamOn});
    EXPECT_EQ(r.file_text(), text);  // untouched until a session closes
    r.at(2, {kCamOff});
    EXPECT_EQ(r.file_text(), R"([{"kind":"camera","started":1,"ended":2,"apps":[]}])") << text;
  }
}

// Whatever sits at the history's name that is not a regular file is no
// history, however it reads: a link is not followed (here to a history), a
// FIFO not waited on, a file larger than memory not read. The next closed
// session puts a file of our own in its place and leaves a link's target be.
TEST(CameraMicMonitorTest, WhatIsNotARegularFileIsNoHistory) {
  // This is a valid history, so a monitor that followed the link would load one session and fail
  // the check for an empty one.
  const std::string elsewhere = R"([{"kind":"camera","started":1,"ended":2,"apps":[]}])";
  for (testing::Odd kind : {testing::Odd::link_to_file, testing::Odd::fifo, testing::Odd::huge}) {
    SCOPED_TRACE(testing::odd_name(kind));
    Rig r(false);
    auto planted = testing::plant_odd(r.file, kind, elsewhere);
    r.make(true);
    EXPECT_TRUE(r.monitor->history_json().empty());
    r.at(3, {kCamOn});
    r.at(4, {kCamOff});
    // symlink_status looks at the name itself; plain status would follow a link left in place and
    // report its target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.file)));
    EXPECT_EQ(r.file_text(), R"([{"kind":"camera","started":3,"ended":4,"apps":[]}])");
    EXPECT_TRUE(testing::victim_untouched(planted));
  }
}

TEST(CameraMicMonitorTest, ReadsTheFileInEveryAcceptedForm) {
  // Three forms in one file: a session and its app as arrays in field order, an object with
  // unknown keys and no "ended", and the form the program writes. A missing "ended" reads the same
  // as null. The reply is newest first, so the file's first entry is h[2].
  Rig r(false);
  std::ofstream(r.file) << R"([["microphone",5,null,[["rec",true]]],)"
                           R"({"apps":[{"system":false,"name":"b","x":1}],"started":7,"kind":"camera","more":[]},)"
                           R"({"kind":"camera","started":9,"ended":12,"apps":[]}])";
  r.make(true);
  Json h = r.monitor->history_json();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2], (Json{{"apps", Json::array({Json{{"name", "rec"}, {"system", true}}})},
                        {"ended", nullptr},
                        {"kind", "microphone"},
                        {"started", 5}}));
  EXPECT_EQ(h[1]["ended"], nullptr);
  EXPECT_EQ(h[0]["ended"], 12);
}

// Starting with the history off differs from switching it off: load_history returns before it
// reads, and only set_history(false) removes the file.
TEST(CameraMicMonitorTest, HistoryOffAtStartLeavesTheFileAlone) {
  Rig r(false);
  std::ofstream(r.file) << R"([{"kind":"camera","started":1,"ended":2,"apps":[]}])";
  r.make(false);
  EXPECT_TRUE(r.monitor->history_json().empty());
  EXPECT_TRUE(fs::exists(r.file));
}

// The fake clock returns -50 unclamped, so the zero comes from the cycle itself.
TEST(CameraMicMonitorTest, AClockBefore1970CountsAsZero) {
  Rig r;
  r.at(-50, {kCamOn});
  EXPECT_EQ(r.monitor->state_payload()["camera"]["started"], 0);
}

TEST(CameraMicMonitorTest, PetAlertFollowsTheToggleAtOnce) {
  Rig r(true, true);
  // No cycle runs here, so both events come from the setter, which emits even when the value stays
  // the same.
  r.monitor->set_pet_alert(false);
  r.monitor->set_pet_alert(false);
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[1]["pet_alert"], false);
}

}  // namespace
}  // namespace tw
