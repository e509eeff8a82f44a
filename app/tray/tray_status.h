// What the tray menu shows besides its fixed items: the values that module
// events leave behind (an announced update, new startup items, camera and
// microphone use, the pet's nap, keep-awake, the focus session). Each value
// has its own lock, held only to read or write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/guarded.h"

namespace tw {

struct NotNapping {
  bool operator==(const NotNapping&) const = default;
};
struct NappingUntil {
  uint64_t ends_at = 0;  // seconds since 1970
  bool operator==(const NappingUntil&) const = default;
};
struct NappingUntilWoken {
  bool operator==(const NappingUntilWoken&) const = default;
};
using NapStatus = std::variant<NotNapping, NappingUntil, NappingUntilWoken>;

struct AwakeMinutes {
  uint64_t ends_at = 0;  // 0 when the module sent none
  bool operator==(const AwakeMinutes&) const = default;
};
struct AwakeDownloads {
  bool operator==(const AwakeDownloads&) const = default;
};
struct AwakeIdle {
  bool operator==(const AwakeIdle&) const = default;
};
struct AwakeOn {
  bool operator==(const AwakeOn&) const = default;
};
using AwakeStatus = std::variant<AwakeMinutes, AwakeDownloads, AwakeIdle, AwakeOn>;

struct CameraMicUse {
  std::vector<std::string> apps;  // applications using the microphone
  bool camera = false;
  bool microphone = false;
  bool operator==(const CameraMicUse&) const = default;
};

struct TrayStatus {
  Guarded<std::optional<std::string>> update_version;
  Guarded<std::vector<std::string>> startup_new;
  Guarded<std::optional<CameraMicUse>> camera_mic;
  Guarded<NapStatus> nap;
  Guarded<std::optional<AwakeStatus>> awake;
  // Minutes left of the running focus session; none when none runs.
  Guarded<std::optional<uint32_t>> focus;
};

// The process-wide values; they start empty and are never saved.
TrayStatus& tray_status();

// Whole minutes until ends_at, rounded up; 0 once it has passed.
uint64_t minutes_left(uint64_t ends_at, uint64_t now);
uint64_t minutes_left(uint64_t ends_at);

}  // namespace tw
