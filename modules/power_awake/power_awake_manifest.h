// The manifest of "power.awake", carried in the program.
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view kAwakeManifest = R"json({
  "id": "power.awake",
  "name_key": "module.awake.name",
  "description_key": "module.awake.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "other",
  "default_enabled": true,
  "resident": true,
  "toggles": [
    {
      "id": "keep_display",
      "label_key": "module.awake.keep_display",
      "default": true
    }
  ]
})json";

}  // namespace tw
