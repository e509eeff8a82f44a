// The manifest of "app.launch", carried in the program.
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view kLaunchManifest = R"json({
  "id": "app.launch",
  "name_key": "module.launch.name",
  "description_key": "module.launch.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "other",
  "default_enabled": true,
  "resident": true,
  "toggles": [
    {
      "id": "at_login",
      "label_key": "module.launch.at_login",
      "default": false
    }
  ],
  "always_on": true
})json";

}  // namespace tw
