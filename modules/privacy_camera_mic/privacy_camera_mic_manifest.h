// The manifest of "privacy.camera_mic", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// Declares the module's id, platforms, toggles and action as JSON text. The ids are a contract
// with the module's code: "pet_alert" and "history" are looked up in start and on_toggle, and
// "clear_history" is a name in its method table, so change them together.
inline constexpr std::string_view kAvmonitorManifest = R"json({
  "id": "privacy.camera_mic",
  "name_key": "module.avmonitor.name",
  "description_key": "module.avmonitor.description",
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
      "label_key": "module.avmonitor.pet_alert",
      "default": true
    },
    {
      "id": "history",
      "label_key": "module.avmonitor.history",
      "default": true
    }
  ],
  "actions": [
    {
      "id": "clear_history",
      "label_key": "module.avmonitor.clear_history",
      "confirm_key": "module.avmonitor.clear_history_confirm"
    }
  ]
})json";

}  // namespace tw
