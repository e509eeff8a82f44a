// The manifest of "browser.extensions", carried in the program.
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view kExtensionsManifest = R"json({
  "id": "browser.extensions",
  "name_key": "module.extensions.name",
  "description_key": "module.extensions.description",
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
