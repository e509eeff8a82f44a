// The form format: "form.json", the manifest of one look of the pet, and
// Motion, the table the behaviour loop plays from. A form has eleven clips in
// a fixed order; its frames lie in one list, clip after clip, and the loop
// names a frame only by its index in that list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw {

enum class Clip : uint8_t { walk, stop, sit, start, idle, lie, sleep, wake, speedup, run, slowdown };
inline constexpr size_t kClipCount = 11;
// The clips' names, in frame order; also the names of frame files and requests.
inline constexpr std::array<std::string_view, kClipCount> CLIP_NAMES = {
    "walk", "stop", "sit", "start", "idle", "lie", "sleep", "wake", "speedup", "run", "slowdown"};
std::optional<Clip> clip_named(std::string_view name);

struct WalkClip {
  uint64_t frames = 0;
  double speed_px_per_second = 0;
  uint64_t start_from_stand = 0;
};
struct StopClip {
  uint64_t frames = 0;
  uint64_t enter_after_walk_frame = 0;
  std::vector<double> advance_px;
};
// sit, idle, lie, sleep, wake: a count and a rate of their own.
struct PacedClip {
  uint64_t frames = 0;
  double fps = 0;
};
struct RunClip {
  uint64_t frames = 0;
  double speed_px_per_second = 0;
  uint64_t enter_after_walk_frame = 0;
  std::vector<double> speedup_advance_px;
  std::vector<double> slowdown_advance_px;
  uint64_t exit_to_walk_frame = 0;
};
struct StartClip {
  uint64_t frames = 0;
  std::vector<double> advance_px;
};

// "form.json". Absent and null clips are both none; "walk" and "fps" are
// required. Pixel values are frame pixels (twice the points at scale 1).
struct Manifest {
  double fps = 0;
  WalkClip walk;
  std::optional<StopClip> stop;
  std::optional<PacedClip> sit;
  std::optional<PacedClip> idle;
  std::optional<PacedClip> lie;
  std::optional<PacedClip> sleep;
  std::optional<PacedClip> wake;
  std::optional<RunClip> run;
  std::optional<StartClip> start;
};

// What the loop plays from: speeds and advances in points, clips whose
// prerequisites are missing given 0 frames.
struct Motion {
  std::vector<double> start_advance;
  std::vector<double> stop_advance;
  std::vector<double> speedup_advance;
  std::vector<double> slowdown_advance;
  double fps = 0;
  uint64_t walk_frames = 1;
  double walk_speed = 0;
  uint64_t walk_start = 0;
  uint64_t stop_enter = 0;
  uint64_t sit_frames = 0;
  double sit_fps = 0;
  uint64_t idle_frames = 0;
  double idle_fps = 0;
  uint64_t lie_frames = 0;
  double lie_fps = 0;
  uint64_t sleep_frames = 0;
  double sleep_fps = 0;
  uint64_t wake_frames = 0;
  double wake_fps = 0;
  uint64_t run_frames = 0;
  double run_speed = 0;
  uint64_t run_enter = 0;
  uint64_t run_exit = 0;

  static Motion from_manifest(const Manifest& m);
  // A copy with speeds and advances multiplied by `scale`.
  Motion scaled(double scale) const;

  // Frames of a clip in the frame list, and where the clip begins.
  uint64_t count(Clip c) const;
  uint64_t offset(Clip c) const;
  uint64_t total_frames() const;

  bool operator==(const Motion&) const = default;
};

// The reader's error text with its place, such as
// "missing field `walk` at line 4 column 1".
Result<Manifest, std::string> read_manifest(std::string_view text);

// Reads and range-checks an installed form's manifest. Fails with
// "error.mibo.bad_package" {detail: "form.json: ..."}.
struct CheckedForm {
  Manifest manifest;
  Motion motion;
};
Result<CheckedForm> check_form_json(std::string_view text);

}  // namespace tw
