// Which cameras and microphones the computer has, whether each is in use
// right now, and which applications are capturing sound. The probes only look
// at what the system already publishes (device lists, open descriptors, the
// sound server's streams); they never open a device, start a stream or ask
// for a permission, keep no state, and answer a failure with an empty result.
// Linux: cameras from /sys/class/video4linux, in use while some process holds
// their /dev node; microphones from PipeWire or PulseAudio through pactl,
// else the ALSA capture status under /proc/asound.
#pragma once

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

class CaptureProbes {
 public:
  virtual ~CaptureProbes() = default;
  // Microphones first, then cameras. Safe to call from several threads.
  virtual std::vector<CaptureDevice> capture_devices() const = 0;
  // The applications capturing sound now, sorted and without duplicates.
  virtual std::vector<App> microphone_apps() const = 0;
};

struct MediaEnv {
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path sys_root = "/sys";
  std::filesystem::path udev_root = "/run/udev/data";
  // pactl's standard output for these arguments; nothing when pactl is
  // missing, fails, or takes too long.
  std::function<std::optional<std::string>(const std::vector<std::string>& args)> pactl;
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

}  // namespace tw
