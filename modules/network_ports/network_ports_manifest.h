// The manifest of "network.ports", carried in the program.
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view kPortsManifest = R"json({
  "id": "network.ports",
  "name_key": "module.ports.name",
  "description_key": "module.ports.description",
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
