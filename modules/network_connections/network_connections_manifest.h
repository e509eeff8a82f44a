// The manifest of "network.connections", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// The module's constructor hands this text to builtin_manifest, so it must stay a valid manifest;
// its id is also the one carried in the module's error messages.
inline constexpr std::string_view kConnectionsManifest = R"json({
  "id": "network.connections",
  "name_key": "module.connections.name",
  "description_key": "module.connections.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "security",
  "default_enabled": true,
  "resident": false,
  "toggles": [
    {
      "id": "live",
      "label_key": "module.connections.live",
      "default": false
    }
  ]
})json";

}  // namespace tw
