// The reminder's state machine, free of threads and clocks: each step takes
// what it needs (the gap since the last tick, the idle time, the settings,
// the quiet flags) and answers with the events and usage counts it brings,
// in order. The module runs it under its lock; tests drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "modules/reminder_break/reminder_settings.h"

namespace tw {

struct Sitting {
  double sat_seconds = 0;
};
struct Focus {
  double left_seconds = 0;
  double length_seconds = 0;
};
struct OnBreak {
  double left_seconds = 0;
};
using ReminderPhase = std::variant<Sitting, Focus, OnBreak>;

struct QuietFlags {
  bool full_screen = false;
  bool focus_mode = false;
  bool mirrored = false;
};

enum class BreakReason { sitting, focus };

struct BreakEvent {
  BreakReason reason = BreakReason::sitting;
  Intensity intensity = Intensity::medium;
  uint32_t seconds = 0;
  uint32_t skip_after = 0;
  uint32_t sat_minutes = 0;

  Json to_json() const;
};

struct ReminderEmit {
  std::string name;
  Json payload;
};

// What one step brings, to be counted and emitted after the lock is let go.
struct ReminderOutput {
  std::vector<ReminderEmit> events;
  std::vector<std::string> counts;
};

// What a tick may read; each is read only when the step needs it.
struct ReminderSensors {
  std::function<std::optional<double>()> idle_seconds;
  std::function<QuietFlags()> quiet;
};

inline constexpr double kMaxActiveGap = 60;
inline constexpr double kIdleBreak = 300;
inline constexpr double kRetryAfter = 300;
inline constexpr double kBreakGrace = 60;

class ReminderMachine {
 public:
  const ReminderPhase& phase() const { return phase_; }

  // One tick of `gap` seconds (0 when the clock went back).
  ReminderOutput tick(double gap, const ReminderSettings& settings, const ReminderSensors& sensors);
  ReminderOutput finish(const std::string& outcome, const ReminderSettings& settings);
  ReminderOutput preview(const ReminderSettings& settings, const QuietFlags& quiet);
  ReminderOutput start_focus(const ReminderSettings& settings);
  ReminderOutput stop_focus();
  // The module stops: a session or a break in progress is left, and told.
  ReminderOutput leave();
  Json status(const ReminderSettings& settings) const;

 private:
  void start_break(const BreakEvent& event, ReminderOutput& out);

  ReminderPhase phase_ = Sitting{};
};

// {active: true, minutes_left, minutes} for a running session.
Json focus_payload(const Focus& focus);

}  // namespace tw
