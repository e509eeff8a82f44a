// The manifest of "autostart.watch", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// The StartwatchModule constructor parses this text. The toggle id "pet_alert" must match the
// string that start and on_toggle compare with, or the switch has no effect.
inline constexpr std::string_view kStartwatchManifest = R"json({
  "id": "autostart.watch",
  "name_key": "module.startwatch.name",
  "description_key": "module.startwatch.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "security",
  "default_enabled": true,
  "resident": true,
  "toggles": [
    {
      "id": "pet_alert",
      "label_key": "module.startwatch.pet_alert",
      "default": true
    }
  ]
})json";

}  // namespace tw
