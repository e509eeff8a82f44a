// Which cameras and microphones the computer has, whether each is in use
// right now, and which applications are capturing sound. The probes only look
// at what the system already publishes (device lists, open descriptors, the
// sound server's streams); they never open a device, start a stream or ask
// for a permission, and answer a failure with an empty result and, where a
// kind of device could not be looked at at all, the reason.
// Linux: cameras from /sys/class/video4linux, in use while some process holds
// their /dev node; microphones from PipeWire or PulseAudio through pactl,
// else the ALSA capture status under /proc/asound. While a watch holds a live
// subscription to the sound server, its lists are read again only when it
// reports a change of its sources or recording streams, so an idle computer
// costs no process runs; while the subscription is down, every look asks.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket_row.h"
#include "platform/process/process.h"

namespace tw {

enum class DeviceKind { camera, microphone };
std::string_view device_kind_name(DeviceKind kind);  // "camera", "microphone"

struct CaptureDevice {
  std::string name;  // empty when it cannot be read
  DeviceKind kind = DeviceKind::camera;
  bool in_use = false;
  bool operator==(const CaptureDevice&) const = default;
};

// An application using a device; ordered by name (byte order), then system.
struct App {
  std::string name;
  bool system = false;
  auto operator<=>(const App&) const = default;
};

// Sorts and drops repeats, as every list of apps is kept.
void sort_unique_apps(std::vector<App>& apps);

// Why a kind of device could not be looked at, as replies name it.
inline constexpr std::string_view kNoSoundServer = "no_sound_server";    // no PipeWire, PulseAudio or ALSA capture list
inline constexpr std::string_view kNoVideoDevices = "no_video_devices";  // no camera in /sys/class/video4linux
inline constexpr std::string_view kNoPermission = "no_permission";       // the list may not be read

struct CaptureLook {
  std::vector<CaptureDevice> devices;  // microphones first, then cameras
  // Set when that kind could not be looked at: an empty list then says
  // nothing about the devices there are.
  std::optional<std::string> camera_unseen;
  std::optional<std::string> microphone_unseen;
  bool operator==(const CaptureLook&) const = default;
};

// Held by whoever asks the probes again and again; dropping it ends what it
// keeps running.
class CaptureWatch {
 public:
  virtual ~CaptureWatch() = default;
};

class CaptureProbes {
 public:
  virtual ~CaptureProbes() = default;
  // Safe to call from several threads.
  virtual CaptureLook look() const = 0;
  std::vector<CaptureDevice> capture_devices() const { return look().devices; }
  // The applications capturing sound now, sorted and without duplicates.
  virtual std::vector<App> microphone_apps() const = 0;
  // While the handle lives and the system reports its changes, answers may
  // come from what was last read until it reports one. None where every
  // answer is read afresh.
  virtual std::unique_ptr<CaptureWatch> watch() const { return nullptr; }
};

struct MediaEnv {
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path sys_root = "/sys";
  std::filesystem::path udev_root = "/run/udev/data";
  // pactl's standard output for these arguments; nothing when pactl is
  // missing, fails, or takes too long.
  std::function<std::optional<std::string>(const std::vector<std::string>& args)> pactl;
  // Runs `pactl subscribe`, handing over what it writes, until the sound
  // server goes away or `stop` is set; returns at once where there is no
  // server. None: no watching, every answer is read afresh.
  std::function<void(const std::function<void(std::string_view chunk)>& on_output, const StopEvent& stop)>
      pactl_subscribe;
  // How long after a subscription ended the next one starts: doubled from
  // the first to the last while none lasts.
  std::chrono::milliseconds resubscribe_first = std::chrono::seconds(2);
  std::chrono::milliseconds resubscribe_last = std::chrono::seconds(30);
  std::function<std::optional<ProcessInfo>(uint32_t pid)> process_info;
};

std::shared_ptr<CaptureProbes> make_linux_capture_probes(MediaEnv env);
// This machine: the real roots, /usr/bin/pactl, this user's process records.
std::shared_ptr<CaptureProbes> system_capture_probes();

// The pure readers behind the Linux probes, for tests.
struct SoundSource {
  uint32_t index = 0;
  std::string name;
  std::string description;
  bool running = false;
  bool monitor = false;  // the sound of an output, not a microphone
};
// `pactl -f json list sources`; nothing when the text is not that.
std::optional<std::vector<SoundSource>> parse_pactl_sources(std::string_view json);
// The process ids of `pactl -f json list source-outputs` that record, not
// corked, from one of `sources`.
std::vector<uint32_t> parse_pactl_capturing_pids(std::string_view json, const std::vector<uint32_t>& sources);
// Whether a line of `pactl subscribe` reports a change of a source or of a
// recording stream ("Event 'change' on source #1").
bool is_capture_event(std::string_view line);

}  // namespace tw
