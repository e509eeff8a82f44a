#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/thread.h"
#include "platform/media/capture_probes.h"
#include "platform/net/net_system.h"
#include "platform/net/proc_net.h"
#include "platform/process/process.h"

namespace tw {

namespace fs = std::filesystem;

std::string_view device_kind_name(DeviceKind kind) { return kind == DeviceKind::camera ? "camera" : "microphone"; }

void sort_unique_apps(std::vector<App>& apps) {
  std::sort(apps.begin(), apps.end());
  apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
}

namespace {

std::string trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

std::optional<std::string> read_small(const fs::path& path) {
  auto text = read_file(path, 1 << 20);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

// The value of "key : value" lines as ALSA's proc files write them.
std::optional<std::string> colon_value(std::string_view text, std::string_view key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && trimmed(line.substr(0, colon)) == key) {
      return trimmed(line.substr(colon + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<uint32_t> json_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n <= UINT32_MAX) return static_cast<uint32_t>(n);
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n <= UINT32_MAX) return static_cast<uint32_t>(n);
  }
  return std::nullopt;
}

std::string json_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// One ALSA capture stream (cardN/pcmMc) with its state.
struct AlsaCapture {
  std::string name;
  bool running = false;
  std::vector<uint32_t> owners;
};

std::vector<AlsaCapture> alsa_captures(const fs::path& asound) {
  std::vector<AlsaCapture> out;
  std::error_code ec;
  std::vector<fs::path> cards;
  for (const auto& e : fs::directory_iterator(asound, ec)) {
    std::string n = e.path().filename().string();
    if (n.starts_with("card") && n.size() > 4 && std::all_of(n.begin() + 4, n.end(), ::isdigit)) cards.push_back(e.path());
  }
  std::sort(cards.begin(), cards.end());
  for (const auto& card : cards) {
    std::vector<fs::path> pcms;
    std::error_code ec2;
    for (const auto& e : fs::directory_iterator(card, ec2)) {
      std::string n = e.path().filename().string();
      if (n.starts_with("pcm") && n.ends_with("c")) pcms.push_back(e.path());
    }
    std::sort(pcms.begin(), pcms.end());
    for (const auto& pcm : pcms) {
      AlsaCapture capture;
      if (auto info = read_small(pcm / "info")) capture.name = colon_value(*info, "name").value_or("");
      if (capture.name.empty()) {
        if (auto id = read_small(card / "id")) capture.name = trimmed(*id);
      }
      std::error_code ec3;
      for (const auto& sub : fs::directory_iterator(pcm, ec3)) {
        if (!sub.path().filename().string().starts_with("sub")) continue;
        auto status = read_small(sub.path() / "status");
        if (!status || colon_value(*status, "state") != "RUNNING") continue;
        capture.running = true;
        if (auto owner = colon_value(*status, "owner_pid")) {
          if (auto pid = json_u32(Json(*owner)); pid && *pid > 0) capture.owners.push_back(*pid);
        }
      }
      out.push_back(std::move(capture));
    }
  }
  return out;
}

// The number at the end of "video12", for ordering nodes as the kernel does.
uint64_t node_number(const std::string& name) {
  size_t i = name.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  uint64_t n = 0;
  for (size_t j = i; j < name.size() && j < i + 9; ++j) n = n * 10 + static_cast<uint64_t>(name[j] - '0');
  return n;
}

// What pactl last answered, kept while a subscription to the sound server
// is live. Every event of the subscription, and every start and end of one,
// makes a new generation; an answer counts only in the generation it was
// asked in, so a listing that raced an event is read again next time. While
// no subscription is live (its child was killed, or no server runs yet and
// the next try is up to half a minute away) nothing would say when an answer
// went stale, so every question is asked afresh.
class PactlCache {
 public:
  template <class Run>
  std::optional<std::string> get(const std::vector<std::string>& args, Run run) {
    uint64_t asked = 0;
    {
      std::lock_guard lock(mutex_);
      if (live_ > 0) {
        auto it = answers_.find(args);
        if (it != answers_.end() && it->second.generation == generation_) return it->second.text;
      }
      asked = generation_;
    }
    auto text = run();
    std::lock_guard lock(mutex_);
    if (live_ > 0) answers_[args] = {asked, text};
    return text;
  }
  void changed() {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  // A subscription began (+1) or ended (-1).
  void add_live(int delta) {
    std::lock_guard lock(mutex_);
    live_ += delta;
    ++generation_;
    if (live_ == 0) answers_.clear();
  }

 private:
  struct Answer {
    uint64_t generation = 0;
    std::optional<std::string> text;
  };
  std::mutex mutex_;
  int live_ = 0;
  uint64_t generation_ = 0;
  std::map<std::vector<std::string>, Answer> answers_;
};

// One subscription to the sound server on a thread of its own, started
// again after it ends (the server restarted, or none ran yet), each time a
// little later while none lasts. Dropping the watch stops the child and
// joins the thread. Without the thread nothing is ever live, and every
// answer is read afresh, as with no watch.
class PactlWatch final : public CaptureWatch {
 public:
  PactlWatch(MediaEnv env, std::shared_ptr<PactlCache> cache) : env_(std::move(env)), cache_(std::move(cache)) {
    auto started = spawn_named("sound-events", [this] { body(); });
    if (started.ok()) thread_ = std::move(*started);
  }
  ~PactlWatch() override {
    stop_.set();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void body() {
    auto delay = env_.resubscribe_first;
    std::string line;
    while (!stop_.is_set()) {
      auto began = std::chrono::steady_clock::now();
      cache_->add_live(1);
      line.clear();
      env_.pactl_subscribe(
          [&](std::string_view chunk) {
            for (char c : chunk) {
              if (c != '\n') {
                if (line.size() < 4096) line.push_back(c);
                continue;
              }
              if (is_capture_event(line)) cache_->changed();
              line.clear();
            }
          },
          stop_);
      // Whatever the server said last no longer holds once it is gone.
      cache_->add_live(-1);
      if (std::chrono::steady_clock::now() - began >= std::chrono::seconds(10)) delay = env_.resubscribe_first;
      if (stop_.wait_for(delay)) break;
      delay = std::min(delay * 2, env_.resubscribe_last);
    }
  }

  MediaEnv env_;
  std::shared_ptr<PactlCache> cache_;
  StopEvent stop_;
  std::thread thread_;
};

class LinuxCaptureProbes final : public CaptureProbes {
 public:
  explicit LinuxCaptureProbes(MediaEnv env) : env_(std::move(env)) {}

  CaptureLook look() const override {
    CaptureLook look;
    std::vector<CaptureDevice>& out = look.devices;
    if (auto sources = pulse_sources()) {
      for (const auto& s : *sources) {
        if (!s.monitor) out.push_back({s.description.empty() ? s.name : s.description, DeviceKind::microphone, s.running});
      }
    } else {
      for (const auto& c : alsa_captures(env_.proc_root / "asound")) {
        out.push_back({c.name, DeviceKind::microphone, c.running});
      }
      // Neither a sound server nor the kernel's capture list: an empty
      // list would claim there is no microphone.
      if (out.empty()) look.microphone_unseen = std::string(kNoSoundServer);
    }
    std::error_code listed;
    auto cameras = camera_nodes(listed);
    if (listed) {
      look.camera_unseen = std::string(listed == std::errc::permission_denied ? kNoPermission : kNoVideoDevices);
    } else if (cameras.empty()) {
      // The class stays once its driver is loaded, also after the last USB
      // camera was unplugged: listing none says what a missing class says.
      look.camera_unseen = std::string(kNoVideoDevices);
    }
    if (!cameras.empty()) {
      std::set<std::string> held;
      std::set<std::string> wanted;
      for (const auto& c : cameras) wanted.insert("/dev/" + c.node);
      scan_fd_links(env_.proc_root, [&](uint32_t, std::string_view target) {
        if (target.starts_with("/dev/video") && wanted.count(std::string(target))) held.emplace(target);
      });
      for (const auto& c : cameras) out.push_back({c.name, DeviceKind::camera, held.count("/dev/" + c.node) > 0});
    }
    return look;
  }

  std::unique_ptr<CaptureWatch> watch() const override {
    if (!env_.pactl_subscribe || !env_.pactl) return nullptr;
    return std::make_unique<PactlWatch>(env_, cache_);
  }

  std::vector<App> microphone_apps() const override {
    std::vector<uint32_t> pids;
    if (auto sources = pulse_sources()) {
      std::vector<uint32_t> recording;
      for (const auto& s : *sources) {
        if (!s.monitor && s.running) recording.push_back(s.index);
      }
      if (recording.empty()) return {};
      auto outputs = run_pactl({"-f", "json", "list", "source-outputs"});
      if (!outputs) return {};
      pids = parse_pactl_capturing_pids(*outputs, recording);
    } else {
      for (const auto& c : alsa_captures(env_.proc_root / "asound")) {
        pids.insert(pids.end(), c.owners.begin(), c.owners.end());
      }
    }
    std::vector<App> apps;
    for (uint32_t pid : pids) {
      if (!env_.process_info) break;
      if (auto info = env_.process_info(pid)) apps.push_back({info->name, info->system});
    }
    sort_unique_apps(apps);
    return apps;
  }

 private:
  struct CameraNode {
    std::string node;  // "video0"
    std::string name;
  };

  std::optional<std::string> run_pactl(const std::vector<std::string>& args) const {
    if (!env_.pactl) return std::nullopt;
    return cache_->get(args, [&] { return env_.pactl(args); });
  }

  std::optional<std::vector<SoundSource>> pulse_sources() const {
    auto text = run_pactl({"-f", "json", "list", "sources"});
    if (!text) return std::nullopt;
    return parse_pactl_sources(*text);
  }

  // Capture nodes only: a camera also has metadata nodes, which udev marks
  // without ":capture:"; without udev's record the first node (index 0) is
  // the capture one.
  // `listed` says why the list could not be read.
  std::vector<CameraNode> camera_nodes(std::error_code& listed) const {
    std::vector<CameraNode> out;
    std::error_code& ec = listed;
    for (const auto& e : fs::directory_iterator(env_.sys_root / "class/video4linux", ec)) {
      std::string node = e.path().filename().string();
      if (!node.starts_with("video")) continue;
      bool capture = false;
      auto dev = read_small(e.path() / "dev");
      auto udev = dev ? read_small(env_.udev_root / ("c" + trimmed(*dev))) : std::nullopt;
      if (udev) {
        size_t at = udev->find("E:ID_V4L_CAPABILITIES=");
        if (at != std::string::npos) {
          size_t end = udev->find('\n', at);
          capture = udev->substr(at, end == std::string::npos ? std::string::npos : end - at).find(":capture:") !=
                    std::string::npos;
        } else {
          udev.reset();
        }
      }
      if (!udev) {
        auto index = read_small(e.path() / "index");
        capture = !index || trimmed(*index) == "0";
      }
      if (!capture) continue;
      out.push_back({node, trimmed(read_small(e.path() / "name").value_or(""))});
    }
    std::sort(out.begin(), out.end(), [](const CameraNode& a, const CameraNode& b) {
      return node_number(a.node) < node_number(b.node);
    });
    return out;
  }

  MediaEnv env_;
  std::shared_ptr<PactlCache> cache_ = std::make_shared<PactlCache>();
};

}  // namespace

bool is_capture_event(std::string_view line) {
  size_t on = line.find(" on ");
  if (!line.starts_with("Event '") || on == std::string_view::npos) return false;
  std::string_view what = line.substr(on + 4);
  return what.starts_with("source #") || what.starts_with("source-output #");
}

std::optional<std::vector<SoundSource>> parse_pactl_sources(std::string_view json) {
  auto parsed = parse_json(json);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<SoundSource> out;
  for (const Json& s : *parsed) {
    if (!s.is_object()) continue;
    auto index = s.contains("index") ? json_u32(s["index"]) : std::nullopt;
    if (!index) continue;
    SoundSource source;
    source.index = *index;
    source.name = json_text(s, "name");
    source.description = json_text(s, "description");
    source.running = json_text(s, "state") == "RUNNING";
    std::string monitor_of = json_text(s, "monitor_of_sink");
    const Json props = s.contains("properties") ? s["properties"] : Json();
    source.monitor = json_text(props, "device.class") == "monitor" || (!monitor_of.empty() && monitor_of != "n/a") ||
                     source.name.ends_with(".monitor");
    out.push_back(std::move(source));
  }
  return out;
}

std::vector<uint32_t> parse_pactl_capturing_pids(std::string_view json, const std::vector<uint32_t>& sources) {
  std::vector<uint32_t> pids;
  auto parsed = parse_json(json);
  if (!parsed.ok() || !parsed->is_array()) return pids;
  for (const Json& o : *parsed) {
    if (!o.is_object()) continue;
    auto source = o.contains("source") ? json_u32(o["source"]) : std::nullopt;
    if (!source || std::find(sources.begin(), sources.end(), *source) == sources.end()) continue;
    auto corked = o.find("corked");
    if (corked != o.end() && (!corked->is_boolean() || corked->get<bool>())) continue;
    auto props = o.find("properties");
    if (props == o.end() || !props->is_object() || !props->contains("application.process.id")) continue;
    auto pid = json_u32((*props)["application.process.id"]);
    if (pid && *pid > 0) pids.push_back(*pid);
  }
  return pids;
}

std::shared_ptr<CaptureProbes> make_linux_capture_probes(MediaEnv env) {
  return std::make_shared<LinuxCaptureProbes>(std::move(env));
}

namespace {

constexpr char kPactl[] = "/usr/bin/pactl";

// Looking must not start anything: where no sound server runs, pactl would
// start PulseAudio itself; pointed at /bin/false it just fails.
ProcessSpec pactl_spec(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "/usr/bin/env";
  spec.args = {"PULSE_BINARY=/bin/false", kPactl};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return spec;
}

}  // namespace

std::shared_ptr<CaptureProbes> system_capture_probes() {
  MediaEnv env;
  env.pactl = [](const std::vector<std::string>& args) -> std::optional<std::string> {
    if (::access(kPactl, X_OK) != 0) return std::nullopt;
    ProcessSpec spec = pactl_spec(args);
    spec.output_cap = 8 * 1024 * 1024;
    spec.timeout = std::chrono::milliseconds(1500);
    auto run = run_process(spec);
    if (!run.ok() || !run->exit.success()) return std::nullopt;
    return std::move(run->out);
  };
  env.pactl_subscribe = [](const std::function<void(std::string_view)>& on_output, const StopEvent& stop) {
    if (::access(kPactl, X_OK) != 0) return;
    (void)run_process_reading(
        pactl_spec({"subscribe"}),
        [&](std::string_view chunk) {
          on_output(chunk);
          return true;
        },
        stop);
  };
  auto net = system_net();
  env.process_info = [net](uint32_t pid) { return net->process_info(pid); };
  static const auto probes = make_linux_capture_probes(std::move(env));
  return probes;
}

}  // namespace tw
