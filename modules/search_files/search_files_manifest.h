// The manifest of "search.files", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// The compiler sees only a string here; it is read as a manifest when a SearchModule is
// constructed, so a slip in the JSON shows at run time. The `default` of "quick_key" repeats the
// value of one of its options, "alt_space": change both together. The id also fills the module's
// "not running" error.
inline constexpr std::string_view kSearchManifest = R"json({
  "id": "search.files",
  "name_key": "module.search.name",
  "description_key": "module.search.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "disk",
  "default_enabled": true,
  "resident": false,
  "toggles": [
    {
      "id": "quick",
      "label_key": "module.search.quick",
      "default": true
    }
  ],
  "choices": [
    {
      "id": "quick_key",
      "label_key": "module.search.quick_key",
      "options": [
        {
          "value": "alt_space",
          "label_key": "module.search.quick_key.alt_space"
        },
        {
          "value": "alt_shift_space",
          "label_key": "module.search.quick_key.alt_shift_space"
        },
        {
          "value": "ctrl_alt_space",
          "label_key": "module.search.quick_key.ctrl_alt_space"
        }
      ],
      "default": "alt_space"
    }
  ]
})json";

}  // namespace tw
