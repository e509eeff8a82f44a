#include "platform/media/capture_probes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

namespace tw {
namespace {

namespace fs = std::filesystem;

class Roots {
 public:
  Roots() {
    base_ = fs::temp_directory_path() / ("tw-media-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  ~Roots() { fs::remove_all(base_); }
  void file(const fs::path& rel, const std::string& text) {
    fs::create_directories((base_ / rel).parent_path());
    std::ofstream(base_ / rel) << text;
  }
  void link(const fs::path& rel, const std::string& target) {
    fs::create_directories((base_ / rel).parent_path());
    fs::create_symlink(target, base_ / rel);
  }
  // pactl answers from `pactl_out` by its last argument; a missing entry
  // is a failed run.
  MediaEnv env() {
    MediaEnv e;
    e.proc_root = base_ / "proc";
    e.sys_root = base_ / "sys";
    e.udev_root = base_ / "udev";
    e.pactl = [this](const std::vector<std::string>& args) -> std::optional<std::string> {
      ++pactl_runs;
      auto it = pactl_out.find(args.back());
      if (it == pactl_out.end()) return std::nullopt;
      return it->second;
    };
    e.process_info = [this](uint32_t pid) -> std::optional<ProcessInfo> {
      auto it = processes.find(pid);
      if (it == processes.end()) return std::nullopt;
      return ProcessInfo{it->second.name, {}, 1, pid, !it->second.system, it->second.system};
    };
    return e;
  }
  std::map<std::string, std::string> pactl_out;
  std::map<uint32_t, App> processes;
  int pactl_runs = 0;

 private:
  static inline int n_ = 0;
  fs::path base_;
};

const char kSources[] = R"([
 {"index":0,"state":"SUSPENDED","name":"alsa_output.pci.analog-stereo.monitor","description":"Monitor of Built-in Audio",
  "monitor_of_sink":"alsa_output.pci.analog-stereo","properties":{"device.class":"monitor"}},
 {"index":1,"state":"RUNNING","name":"alsa_input.pci.analog-stereo","description":"Built-in Audio Analog Stereo",
  "monitor_of_sink":"n/a","properties":{"device.class":"sound"},"volume":{"front-left":{"value":65536,"db":"0.00 dB"}},"balance":0.0},
 {"index":7,"state":"IDLE","name":"bluez_input.headset","description":"","properties":{}},
 {"index":9,"state":"RUNNING","name":"sink.monitor","description":"Loopback"}
])";

const char kOutputs[] = R"([
 {"index":30,"source":1,"corked":false,"properties":{"application.name":"Voice","application.process.id":"4242"}},
 {"index":31,"source":1,"corked":false,"properties":{"application.process.id":"4243"}},
 {"index":32,"source":1,"corked":false,"properties":{"application.process.id":"4242"}},
 {"index":33,"source":1,"corked":true,"properties":{"application.process.id":"5000"}},
 {"index":34,"source":9,"corked":false,"properties":{"application.process.id":"5001"}},
 {"index":35,"source":1,"corked":false,"properties":{"application.process.id":"0"}},
 {"index":36,"source":1,"corked":false,"properties":{}},
 {"index":37,"source":1,"corked":false,"properties":{"application.process.id":"6000"}},
 {"index":38,"source":1,"corked":false,"properties":{"application.process.id":"4244"}}
])";

TEST(CaptureProbesTest, MicrophonesFromTheSoundServer) {
  Roots r;
  r.pactl_out = {{"sources", kSources}, {"source-outputs", kOutputs}};
  // 4242 twice, 4243 the same name; 4244 the same name as a system process;
  // 6000 ended before its record was read.
  r.processes = {{4242, {"recorder", false}}, {4243, {"recorder", false}}, {4244, {"recorder", true}},
                 {5000, {"corked", false}},   {5001, {"monitor", false}}};
  auto probes = make_linux_capture_probes(r.env());
  EXPECT_EQ(probes->capture_devices(),
            (std::vector<CaptureDevice>{{"Built-in Audio Analog Stereo", DeviceKind::microphone, true},
                                        {"bluez_input.headset", DeviceKind::microphone, false}}));
  EXPECT_EQ(probes->microphone_apps(), (std::vector<App>{{"recorder", false}, {"recorder", true}}));
}

TEST(CaptureProbesTest, SoundServerAnswersThatAreNotUsable) {
  struct Case {
    std::map<std::string, std::string> out;
  } cases[] = {
      {{}},                                                   // pactl missing, failing or too slow
      {{{"sources", "Connection failure: refused"}}},         // garbage
      {{{"sources", R"({"index":1})"}}},                      // not a list
      {{{"sources", kSources}, {"source-outputs", "[{"}}},    // outputs cut short
      {{{"sources", kSources}, {"source-outputs", R"([{"source":1,"corked":false,"properties":{"application.process.id":"4242","a":1,"a":2}}])"}}},
  };
  for (const auto& c : cases) {
    Roots r;
    r.pactl_out = c.out;
    r.processes = {{4242, {"recorder", false}}};
    EXPECT_TRUE(make_linux_capture_probes(r.env())->microphone_apps().empty());
  }
}

TEST(CaptureProbesTest, AlsaWhenThereIsNoSoundServer) {
  Roots r;
  r.file("proc/asound/card0/id", "PCH\n");
  r.file("proc/asound/card0/pcm0c/info", "card: 0\ndevice: 0\nid: ALC257 Analog\nname: ALC257 Analog\n");
  r.file("proc/asound/card0/pcm0c/sub0/status",
         "state: RUNNING\nowner_pid   : 777\ntrigger_time: 1.2\n");
  r.file("proc/asound/card0/pcm0p/sub0/status", "state: RUNNING\nowner_pid   : 888\n");  // playback
  r.file("proc/asound/card1/id", "Webcam\n");
  r.file("proc/asound/card1/pcm0c/sub0/status", "closed\n");
  r.processes = {{777, {"arecord", false}}, {888, {"aplay", false}}};
  auto probes = make_linux_capture_probes(r.env());
  EXPECT_EQ(probes->capture_devices(), (std::vector<CaptureDevice>{{"ALC257 Analog", DeviceKind::microphone, true},
                                                                   {"Webcam", DeviceKind::microphone, false}}));
  EXPECT_EQ(probes->microphone_apps(), (std::vector<App>{{"arecord", false}}));
}

TEST(CaptureProbesTest, CamerasInUseWhileAProcessHoldsTheirNode) {
  Roots r;
  r.file("sys/class/video4linux/video0/name", "Integrated Camera: Integrated C\n");
  r.file("sys/class/video4linux/video0/dev", "81:0\n");
  r.file("sys/class/video4linux/video1/name", "Integrated Camera: Integrated C\n");
  r.file("sys/class/video4linux/video1/dev", "81:1\n");
  r.file("sys/class/video4linux/video10/name", "USB Cam\n");
  r.file("sys/class/video4linux/video10/dev", "81:10\n");
  r.file("sys/class/video4linux/video10/index", "0\n");  // no udev record: the first node captures
  r.file("sys/class/video4linux/video11/index", "1\n");
  r.file("udev/c81:0", "E:ID_V4L_CAPABILITIES=:capture:\nE:ID_V4L_PRODUCT=x\n");
  r.file("udev/c81:1", "E:ID_V4L_CAPABILITIES=:\n");  // the metadata node
  r.link("proc/321/fd/9", "/dev/video10");
  r.link("proc/321/fd/10", "/dev/video1");
  r.file("proc/asound/.keep", "");
  auto devices = make_linux_capture_probes(r.env())->capture_devices();
  EXPECT_EQ(devices, (std::vector<CaptureDevice>{{"Integrated Camera: Integrated C", DeviceKind::camera, false},
                                                 {"USB Cam", DeviceKind::camera, true}}));
}

TEST(CaptureProbesTest, NothingAtAll) {
  Roots r;
  auto probes = make_linux_capture_probes(r.env());
  EXPECT_TRUE(probes->capture_devices().empty());
  EXPECT_TRUE(probes->microphone_apps().empty());
}

// Where a kind of device cannot be looked at, the look says why; a sound
// server's empty list is no such case. A video class that lists no camera
// answers as a missing one: there is none to watch.
TEST(CaptureProbesTest, WhatCannotBeSeenIsNamed) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> pactl;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> camera, microphone;
  } cases[] = {
      {"nothing to read", {}, {}, "no_video_devices", "no_sound_server"},
      // An unplugged camera whose driver stays loaded leaves the class empty.
      {"a sound server without microphones, a video class without cameras",
       {{"sources", "[]"}}, {{"sys/class/video4linux/.keep", ""}}, "no_video_devices", std::nullopt},
      {"a video class with one camera", {{"sources", "[]"}}, {{"sys/class/video4linux/video0/name", "Cam\n"}},
       std::nullopt, std::nullopt},
      {"no sound server but ALSA's capture list", {}, {{"proc/asound/card0/pcm0c/sub0/status", "closed\n"}},
       "no_video_devices", std::nullopt},
      {"ALSA without a capture device", {}, {{"proc/asound/card0/pcm0p/sub0/status", "closed\n"}},
       "no_video_devices", "no_sound_server"},
  };
  for (const auto& c : cases) {
    Roots r;
    r.pactl_out = c.pactl;
    for (const auto& [path, text] : c.files) r.file(path, text);
    auto look = make_linux_capture_probes(r.env())->look();
    EXPECT_EQ(look.camera_unseen, c.camera) << c.what;
    EXPECT_EQ(look.microphone_unseen, c.microphone) << c.what;
  }
}

// A scripted `pactl subscribe`: runs until the test ends it or the watch
// stops it, handing over what the test sends.
class SubscribeFeed {
 public:
  std::function<void(const std::function<void(std::string_view)>&, const StopEvent&)> fn() {
    return [this](const std::function<void(std::string_view)>& on_output, const StopEvent& stop) {
      std::unique_lock lock(mu_);
      ++entered_;
      ended_ = false;
      cv_.notify_all();
      while (!stop.is_set() && !ended_) {
        if (!queue_.empty()) {
          std::string chunk = std::move(queue_.front());
          queue_.erase(queue_.begin());
          lock.unlock();
          on_output(chunk);
          lock.lock();
          ++delivered_;
          cv_.notify_all();
          continue;
        }
        // The watch's stop comes on its own descriptor; look at it now and then.
        cv_.wait_for(lock, std::chrono::milliseconds(20));
      }
    };
  }
  void send(std::string chunk) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(chunk));
    int want = delivered_ + static_cast<int>(queue_.size());
    cv_.notify_all();
    cv_.wait(lock, [&] { return delivered_ >= want; });
  }
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void wait_entered(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> queue_;
  int entered_ = 0;
  int delivered_ = 0;
  bool ended_ = false;
};

// With a watch held, the sound server is asked again only after it reported
// a source or recording stream changing, or went away; without one, every
// look asks.
TEST(CaptureProbesTest, AWatchListsOnlyAfterTheServerReportsAChange) {
  Roots r;
  r.pactl_out = {{"sources", kSources}, {"source-outputs", kOutputs}};
  SubscribeFeed feed;
  MediaEnv env = r.env();
  env.pactl_subscribe = feed.fn();
  env.resubscribe_first = env.resubscribe_last = std::chrono::milliseconds(1);
  auto probes = make_linux_capture_probes(env);
  probes->look();
  probes->look();
  EXPECT_EQ(r.pactl_runs, 2);
  {
    auto watch = probes->watch();
    ASSERT_TRUE(watch);
    feed.wait_entered(1);
    const int base = r.pactl_runs;
    auto first = probes->look();
    EXPECT_EQ(probes->look(), first);
    probes->microphone_apps();
    probes->microphone_apps();
    EXPECT_EQ(r.pactl_runs, base + 2);  // the sources once, the recordings once

    feed.send("Event 'change' on sink #0\nEvent 'new' on client #3\nEvent 'change' on server\n");
    probes->look();
    EXPECT_EQ(r.pactl_runs, base + 2);
    feed.send("Event 'change' on sou");  // a line may come in pieces
    feed.send("rce #1\n");
    probes->look();
    EXPECT_EQ(r.pactl_runs, base + 3);
    feed.send("Event 'remove' on source-output #30\n");
    probes->microphone_apps();
    EXPECT_EQ(r.pactl_runs, base + 5);

    // The server went away: what it said no longer holds, and a new
    // subscription follows.
    feed.end();
    feed.wait_entered(2);
    probes->look();
    EXPECT_EQ(r.pactl_runs, base + 6);
  }
  const int after = r.pactl_runs;
  probes->look();
  probes->look();
  EXPECT_EQ(r.pactl_runs, after + 2);
}

// While the subscription is down (its child killed, or no server yet) and
// the next one is far off, nothing would tell a stale answer: a recording
// started then must be seen at the next look, not when a subscription is
// live again.
TEST(CaptureProbesTest, WhileTheSubscriptionIsDownEveryLookAsks) {
  Roots r;
  r.pactl_out = {{"sources", kSources}, {"source-outputs", kOutputs}};
  SubscribeFeed feed;
  MediaEnv env = r.env();
  env.pactl_subscribe = feed.fn();
  env.resubscribe_first = env.resubscribe_last = std::chrono::hours(1);
  auto probes = make_linux_capture_probes(env);
  auto watch = probes->watch();
  ASSERT_TRUE(watch);
  feed.wait_entered(1);
  probes->look();
  int runs = r.pactl_runs;
  probes->look();
  ASSERT_EQ(r.pactl_runs, runs) << "a live subscription keeps the answer";

  feed.end();
  // The end is seen by the watch's thread; the first look that asks again
  // comes after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    runs = r.pactl_runs;
    probes->look();
  } while (r.pactl_runs == runs && std::chrono::steady_clock::now() < deadline);
  ASSERT_GT(r.pactl_runs, runs);

  r.pactl_out["sources"] = R"([{"index":1,"state":"IDLE","name":"alsa_input.pci","description":"Mic"}])";
  EXPECT_EQ(probes->capture_devices(), (std::vector<CaptureDevice>{{"Mic", DeviceKind::microphone, false}}));
  r.pactl_out["sources"] = R"([{"index":1,"state":"RUNNING","name":"alsa_input.pci","description":"Mic"}])";
  EXPECT_EQ(probes->capture_devices(), (std::vector<CaptureDevice>{{"Mic", DeviceKind::microphone, true}}));
  runs = r.pactl_runs;
  probes->microphone_apps();
  probes->microphone_apps();
  EXPECT_EQ(r.pactl_runs, runs + 4);
}

TEST(CaptureProbesTest, AppsSortByNameThenSystem) {
  std::vector<App> apps{{"b", false}, {"a", true}, {"a", false}, {"b", false}, {"B", false}};
  sort_unique_apps(apps);
  EXPECT_EQ(apps, (std::vector<App>{{"B", false}, {"a", false}, {"a", true}, {"b", false}}));
}

}  // namespace
}  // namespace tw
