/*
 * Turns the module's text choices into typed settings. reminder_settings() starts from the
 * struct's defaults and overwrites a field only when its choice is found and parses, so one bad
 * value leaves the others intact. Minutes become seconds here, and break lengths are also clamped
 * to 32 bits.
 */
#include "modules/reminder_break/reminder_settings.h"

#include <charconv>
#include <cmath>

namespace tw {

std::string_view intensity_name(Intensity intensity) {
  switch (intensity) {
    case Intensity::light:
      return "light";
    case Intensity::strong:
      return "strong";
    case Intensity::medium:
      break;
  }
  return "medium";
}

std::optional<double> parse_minutes(std::string_view text) {
  double value = 0;
  // The fixed format takes no exponent, and from_chars skips no leading space and ignores the
  // locale.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // Leftover text such as the "e3" of "1e3" rejects the whole value.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

uint32_t clamp_u32(double value) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(value > 0)) return 0;
  // Must come before the cast, which is undefined for a double beyond the range.
  if (value >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

uint32_t round_u32(double value) { return clamp_u32(std::round(value)); }

namespace {

std::optional<double> minutes_of(const ReminderChoices& choices, const char* id) {
  auto it = choices.find(id);
  if (it == choices.end()) return std::nullopt;
  return parse_minutes(it->second);
}

}  // namespace

ReminderSettings reminder_settings(const ReminderChoices& choices) {
  ReminderSettings s;
  if (auto m = minutes_of(choices, "interval")) s.interval_seconds = *m * 60;
  if (auto m = minutes_of(choices, "focus_length")) s.focus_seconds = *m * 60;
  if (auto m = minutes_of(choices, "duration")) s.break_seconds = clamp_u32(*m * 60);
  if (auto m = minutes_of(choices, "focus_break")) s.focus_break_seconds = clamp_u32(*m * 60);
  if (auto it = choices.find("intensity"); it != choices.end()) {
    if (it->second == "light") {
      s.intensity = Intensity::light;
    } else if (it->second == "strong") {
      s.intensity = Intensity::strong;
    }
  }
  return s;
}

}  // namespace tw
