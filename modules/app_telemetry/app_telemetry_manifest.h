// The manifest of "app.telemetry", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// Declares the toggle "daily_ping", off by default, and the action "preview", whose result is
// shown to the user; TelemetryModule looks both up by these literal names, so a rename here must
// be made there too.
inline constexpr std::string_view kTelemetryManifest = R"json({
  "id": "app.telemetry",
  "name_key": "module.telemetry.name",
  "description_key": "module.telemetry.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "other",
  "default_enabled": true,
  "resident": true,
  "toggles": [
    {
      "id": "daily_ping",
      "label_key": "module.telemetry.daily_ping",
      "default": false
    }
  ],
  "actions": [
    {
      "id": "preview",
      "label_key": "module.telemetry.preview",
      "shows_result": true
    }
  ],
  "always_on": true
})json";

}  // namespace tw
