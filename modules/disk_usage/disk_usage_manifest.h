// The manifest of "disk.usage", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// The module's start and change handlers look up "snapshots" and "snapshots_keep" by these ids,
// and "clear_snapshots" is also a name in its method table, so an id must change in both places.
// Option values are strings that parse_keep_count turns into numbers; its fallback of 10 matches
// the default here. The "json" delimiter lets the text contain quotes and brackets freely.
inline constexpr std::string_view kDiskUsageManifest = R"json({
  "id": "disk.usage",
  "name_key": "module.disk_usage.name",
  "description_key": "module.disk_usage.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "disk",
  "default_enabled": true,
  "resident": false,
  "toggles": [
    {
      "id": "duplicates",
      "label_key": "module.disk_usage.duplicates",
      "default": true
    },
    {
      "id": "snapshots",
      "label_key": "module.disk_usage.snapshots",
      "default": true
    }
  ],
  "choices": [
    {
      "id": "snapshots_keep",
      "label_key": "module.disk_usage.snapshots_keep",
      "options": [
        {
          "value": "5",
          "label_key": "module.disk_usage.keep_5"
        },
        {
          "value": "10",
          "label_key": "module.disk_usage.keep_10"
        },
        {
          "value": "20",
          "label_key": "module.disk_usage.keep_20"
        }
      ],
      "default": "10"
    }
  ],
  "actions": [
    {
      "id": "clear_snapshots",
      "label_key": "module.disk_usage.clear_snapshots",
      "confirm_key": "module.disk_usage.clear_snapshots_confirm"
    }
  ]
})json";

}  // namespace tw
