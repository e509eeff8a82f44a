// One use of the camera or of the microphone, from its first to its last
// cycle, with the applications seen during it; and the history file of such
// sessions ("camera_mic_history.json", one compact array, oldest first).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/media/capture_probes.h"

namespace tw {

struct Session {
  DeviceKind kind = DeviceKind::camera;
  int64_t started = 0;  // seconds since 1970
  std::optional<int64_t> ended;
  std::vector<App> apps;  // sorted, unique
  bool operator==(const Session&) const = default;
};

inline constexpr size_t kHistoryLimit = 200;

// {"apps", "ended", "kind", "started"}, as replies and events carry it.
Json session_json(const Session& s);

// The file's text: [{"kind","started","ended","apps":[{"name","system"}]}...].
std::string history_file_text(const std::vector<Session>& history);
// Reads the file's text; sessions and apps may also be arrays in field
// order, and unknown keys are skipped. Nothing when any part does not fit:
// the caller then starts with an empty history.
std::optional<std::vector<Session>> parse_history(std::string_view text);

}  // namespace tw
