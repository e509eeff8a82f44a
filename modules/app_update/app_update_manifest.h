// The manifest of "app.update", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// Declares the toggle "auto_check", on by default, and the action "check_now"; UpdateModule looks
// both up by these literal names, so a rename here must be made there too.
inline constexpr std::string_view kUpdateManifest = R"json({
  "id": "app.update",
  "name_key": "module.update.name",
  "description_key": "module.update.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "other",
  "default_enabled": true,
  "resident": true,
  "toggles": [
    {
      "id": "auto_check",
      "label_key": "module.update.auto_check",
      "default": true
    }
  ],
  "actions": [
    {
      "id": "check_now",
      "label_key": "module.update.check_now"
    }
  ],
  "always_on": true
})json";

}  // namespace tw
