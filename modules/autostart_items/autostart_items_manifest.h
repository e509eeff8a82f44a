// The manifest of "autostart.items", carried in the program.
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view kAutostartManifest = R"json({
  "id": "autostart.items",
  "name_key": "module.autostart.name",
  "description_key": "module.autostart.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "security",
  "default_enabled": true,
  "resident": false,
  "toggles": []
})json";

}  // namespace tw
