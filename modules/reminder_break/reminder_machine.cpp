/*
 * Moves between sitting, a focus session and a break, held as one variant in `phase_`. Each step
 * may replace the phase and returns the usage counts and events that follow from it, which the
 * caller must pass on; nothing here emits or reads a clock. Time comes in as the gap given to
 * `tick`, which asks the sensors only where their answer matters. There is no lock inside, so
 * steps and `status` must be serialized by the caller, as ReminderModule::Core does.
 */
#include "modules/reminder_break/reminder_machine.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// Rounds up, so a started minute still counts: 1500 s and 1445 s both give 25, 1440 s gives 24.
uint32_t minutes_left(double seconds) { return clamp_u32(std::ceil(seconds / 60)); }

Json focus_off() { return Json{{"active", false}}; }

Json empty_object() { return Json::object(); }

// A whole number of seconds as a floating-point JSON number; null when the
// value is not finite.
Json whole_seconds(double seconds) {
  if (!std::isfinite(seconds)) return nullptr;
  return std::round(seconds);
}

// A full-screen window or a focus mode overrides even a chosen `strong`. Mirroring plays no part
// here; `tick` handles it before a break is made.
Intensity chosen_intensity(const ReminderSettings& settings, const QuietFlags& quiet) {
  return quiet.full_screen || quiet.focus_mode ? Intensity::light : settings.intensity;
}

BreakEvent make_break(BreakReason reason, Intensity intensity, uint32_t seconds, double sat_seconds) {
  return BreakEvent{reason, intensity, seconds, intensity == Intensity::strong ? 30u : 0u,
                    round_u32(sat_seconds / 60)};
}

}  // namespace

Json BreakEvent::to_json() const {
  Json j = Json::object();
  j["reason"] = reason == BreakReason::focus ? "focus" : "sitting";
  j["intensity"] = std::string(intensity_name(intensity));
  j["seconds"] = seconds;
  j["skip_after"] = skip_after;
  j["sat_minutes"] = sat_minutes;
  return j;
}

Json focus_payload(const Focus& focus) {
  return Json{{"active", true},
              {"minutes_left", minutes_left(focus.left_seconds)},
              {"minutes", round_u32(focus.length_seconds / 60)}};
}

void ReminderMachine::start_break(const BreakEvent& event, ReminderOutput& out) {
  // The phase outlasts the announced seconds by `kBreakGrace`, which gives a page's own `finish`
  // time to arrive before a tick ends the break without an outcome.
  phase_ = OnBreak{static_cast<double>(event.seconds) + kBreakGrace};
  out.events.push_back({"break", event.to_json()});
}

ReminderOutput ReminderMachine::tick(double gap, const ReminderSettings& settings, const ReminderSensors& sensors) {
  ReminderOutput out;
  // Written as a negation so that NaN, for which every comparison is false, becomes 0 as well as a
  // negative gap.
  if (!(gap >= 0)) gap = 0;
  if (auto* sitting = std::get_if<Sitting>(&phase_)) {
    bool active = false;
    // After a longer gap nobody can tell whether the user was there, so it counts as time away and
    // the idle time is not even read.
    if (gap <= kMaxActiveGap) {
      // An idle time that cannot be read counts as active use.
      std::optional<double> idle = sensors.idle_seconds ? sensors.idle_seconds() : std::nullopt;
      active = !idle || *idle < kIdleBreak;
    }
    if (!active) {
      // One inactive tick drops all the sitting time gathered so far, this gap included.
      phase_ = Sitting{0};
      return out;
    }
    double sat = sitting->sat_seconds + gap;
    if (sat < settings.interval_seconds) {
      phase_ = Sitting{sat};
      return out;
    }
    QuietFlags quiet = sensors.quiet ? sensors.quiet() : QuietFlags{};
    if (quiet.mirrored) {
      // No break is shown on a mirrored display. The count is set back to `kRetryAfter` short of
      // the interval, so the question comes up again after that much more active time.
      phase_ = Sitting{settings.interval_seconds - kRetryAfter};
      return out;
    }
    out.counts.push_back("reminder.break_shown");
    start_break(make_break(BreakReason::sitting, chosen_intensity(settings, quiet), settings.break_seconds, sat), out);
    return out;
  }
  if (auto* focus = std::get_if<Focus>(&phase_)) {
    // Both values are copied out first, because assigning `phase_` below overwrites the session
    // that `focus` points to. Idle time is not looked at during a session.
    double before = focus->left_seconds;
    double length = focus->length_seconds;
    double left = before - gap;
    if (left > 0) {
      phase_ = Focus{left, length};
      // Reports only when the rounded minute changes: 1445 to 1440 s goes from 25 to 24 and is
      // sent, 1440 to 1435 s stays at 24 and is not. With 5-second ticks that is one event in
      // twelve.
      if (minutes_left(before) != minutes_left(left)) out.events.push_back({"focus", focus_payload(Focus{left, length})});
      return out;
    }
    QuietFlags quiet = sensors.quiet ? sensors.quiet() : QuietFlags{};
    if (quiet.mirrored) {
      // A mirrored display prolongs the session instead of ending it. The length stays as it was,
      // so "minutes" in the payload does not change.
      Focus more{kRetryAfter, length};
      phase_ = more;
      if (minutes_left(before) != minutes_left(kRetryAfter)) out.events.push_back({"focus", focus_payload(more)});
      return out;
    }
    out.counts.push_back("reminder.focus_completed");
    // The session's full length stands in for the time sat, so 25 minutes of focus are reported as
    // 25 even if the last tick ran over.
    start_break(make_break(BreakReason::focus, chosen_intensity(settings, quiet), settings.focus_break_seconds, length),
                out);
    out.events.push_back({"focus", focus_off()});
    return out;
  }
  // Both branches above return on every path, so only a break is left.
  auto& on_break = std::get<OnBreak>(phase_);
  double left = on_break.left_seconds - gap;
  if (left > 0) {
    phase_ = OnBreak{left};
  } else {
    phase_ = Sitting{0};
    out.events.push_back({"break_end", empty_object()});
  }
  return out;
}

ReminderOutput ReminderMachine::finish(const std::string& outcome, const ReminderSettings& settings) {
  ReminderOutput out;
  // An unknown outcome is not counted, which keeps free text out of the usage keys, but it still
  // ends the break and is repeated in "break_end".
  if (outcome == "done" || outcome == "snoozed" || outcome == "skipped") out.counts.push_back("reminder.break_" + outcome);
  // Has to be read before the next line replaces the phase.
  bool in_session = std::holds_alternative<Focus>(phase_);
  // A snooze brings the next break after `kRetryAfter` of active time instead of a whole interval;
  // the floor of 0 covers an interval shorter than that.
  phase_ = Sitting{outcome == "snoozed" ? std::max(settings.interval_seconds - kRetryAfter, 0.0) : 0.0};
  out.events.push_back({"break_end", Json{{"outcome", outcome}}});
  // The menu and the pet would otherwise keep a session that is gone.
  if (in_session) out.events.push_back({"focus", focus_off()});
  return out;
}

ReminderOutput ReminderMachine::preview(const ReminderSettings& settings, const QuietFlags& quiet) {
  ReminderOutput out;
  bool in_session = std::holds_alternative<Focus>(phase_);
  // A preview is a real break phase: it discards the sitting time or session before it and ends
  // like any other. It is not counted as shown, and it reports the interval as the time sat, 120
  // minutes by default.
  start_break(make_break(BreakReason::sitting, chosen_intensity(settings, quiet), settings.break_seconds,
                         settings.interval_seconds),
              out);
  if (in_session) out.events.push_back({"focus", focus_off()});
  return out;
}

ReminderOutput ReminderMachine::start_focus(const ReminderSettings& settings) {
  ReminderOutput out;
  out.counts.push_back("reminder.focus_started");
  // A break in progress ends here, so its windows close rather than end the
  // new session with a late "finish".
  if (std::holds_alternative<OnBreak>(phase_)) out.events.push_back({"break_end", empty_object()});
  // Starting during a session begins again at full length, without an inactive "focus" in between.
  Focus session{settings.focus_seconds, settings.focus_seconds};
  phase_ = session;
  out.events.push_back({"focus", focus_payload(session)});
  return out;
}

ReminderOutput ReminderMachine::stop_focus() {
  ReminderOutput out;
  // Outside a session nothing changes, so a stray call costs neither the sitting time nor a
  // running break.
  if (!std::holds_alternative<Focus>(phase_)) return out;
  phase_ = Sitting{0};
  out.events.push_back({"focus", focus_off()});
  return out;
}

ReminderOutput ReminderMachine::leave() {
  ReminderOutput out;
  // Closes whatever was announced as open, so a listener is not left with it. The phase then
  // returns to sitting, and a second call emits nothing.
  if (std::holds_alternative<Focus>(phase_)) out.events.push_back({"focus", focus_off()});
  if (std::holds_alternative<OnBreak>(phase_)) out.events.push_back({"break_end", empty_object()});
  phase_ = Sitting{0};
  return out;
}

Json ReminderMachine::status(const ReminderSettings& settings) const {
  Json j = Json::object();
  if (auto* sitting = std::get_if<Sitting>(&phase_)) {
    j["focus_left_seconds"] = nullptr;
    // A choice can shorten the interval below the time already sat: 3600 s sat against a new 1800
    // s gives 0, not a negative number, until the next tick acts on it.
    j["next_break_in_seconds"] = whole_seconds(std::max(settings.interval_seconds - sitting->sat_seconds, 0.0));
    j["on_break"] = false;
    j["sitting_seconds"] = whole_seconds(sitting->sat_seconds);
  } else if (auto* focus = std::get_if<Focus>(&phase_)) {
    // The two sitting keys are left out during a session and during a break, so a reader must not
    // count on them.
    j["focus_left_seconds"] = whole_seconds(focus->left_seconds);
    j["on_break"] = false;
  } else {
    j["focus_left_seconds"] = nullptr;
    j["on_break"] = true;
  }
  return j;
}

}  // namespace tw
