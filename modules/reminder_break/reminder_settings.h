// The reminder's settings, read afresh from the module's choices each time
// they are needed, so a changed choice takes effect at the next read. A value
// that is missing or does not parse takes the setting's fallback.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class Intensity : uint8_t { light = 0, medium = 1, strong = 2 };

std::string_view intensity_name(Intensity intensity);

struct ReminderSettings {
  double interval_seconds = 7200;
  double focus_seconds = 1500;
  uint32_t break_seconds = 180;
  uint32_t focus_break_seconds = 300;
  Intensity intensity = Intensity::medium;
};

using ReminderChoices = std::map<std::string, std::string>;

ReminderSettings reminder_settings(const ReminderChoices& choices);

// A decimal number, a fraction allowed; none for anything else (also for
// the infinities and NaN, which no option names).
std::optional<double> parse_minutes(std::string_view text);

// Clamped to 0..4294967295, the fraction dropped; NaN gives 0.
uint32_t clamp_u32(double value);
// Rounded to the nearest whole number, halves away from zero, then clamped.
uint32_t round_u32(double value);

}  // namespace tw
