// The manifest of "reminder.break", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// ReminderModule's constructor hands this text to `builtin_manifest`. The raw string's `json`
// delimiter lets the quotes stand unescaped. Option values are strings, and each "default" must
// repeat one of its own options' values, as "120" does for the interval. The minutes become
// seconds in the settings: the default interval gives 120 * 60 = 7200 s until the first break, and
// the default focus length gives 25 * 60 = 1500 s. Both action ids, "preview" and "start_focus",
// are also method names in the module's table, so renaming one here means renaming it there too.
inline constexpr std::string_view kReminderManifest = R"json({
  "id": "reminder.break",
  "name_key": "module.reminder.name",
  "description_key": "module.reminder.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "companion",
  "default_enabled": true,
  "resident": true,
  "toggles": [],
  "choices": [
    {
      "id": "interval",
      "label_key": "module.reminder.interval",
      "options": [
        {
          "value": "30",
          "label_key": "module.reminder.minutes_30"
        },
        {
          "value": "45",
          "label_key": "module.reminder.minutes_45"
        },
        {
          "value": "60",
          "label_key": "module.reminder.minutes_60"
        },
        {
          "value": "90",
          "label_key": "module.reminder.minutes_90"
        },
        {
          "value": "120",
          "label_key": "module.reminder.minutes_120"
        },
        {
          "value": "180",
          "label_key": "module.reminder.minutes_180"
        },
        {
          "value": "240",
          "label_key": "module.reminder.minutes_240"
        }
      ],
      "default": "120"
    },
    {
      "id": "duration",
      "label_key": "module.reminder.duration",
      "options": [
        {
          "value": "1",
          "label_key": "module.reminder.minutes_1"
        },
        {
          "value": "3",
          "label_key": "module.reminder.minutes_3"
        },
        {
          "value": "5",
          "label_key": "module.reminder.minutes_5"
        }
      ],
      "default": "3"
    },
    {
      "id": "intensity",
      "label_key": "module.reminder.intensity",
      "options": [
        {
          "value": "light",
          "label_key": "module.reminder.intensity_light"
        },
        {
          "value": "medium",
          "label_key": "module.reminder.intensity_medium"
        },
        {
          "value": "strong",
          "label_key": "module.reminder.intensity_strong"
        }
      ],
      "default": "medium"
    },
    {
      "id": "focus_length",
      "label_key": "module.reminder.focus_length",
      "options": [
        {
          "value": "25",
          "label_key": "module.reminder.minutes_25"
        },
        {
          "value": "45",
          "label_key": "module.reminder.minutes_45"
        },
        {
          "value": "60",
          "label_key": "module.reminder.minutes_60"
        }
      ],
      "default": "25"
    },
    {
      "id": "focus_break",
      "label_key": "module.reminder.focus_break",
      "options": [
        {
          "value": "5",
          "label_key": "module.reminder.minutes_5"
        },
        {
          "value": "10",
          "label_key": "module.reminder.minutes_10"
        }
      ],
      "default": "5"
    }
  ],
  "actions": [
    {
      "id": "preview",
      "label_key": "module.reminder.preview"
    },
    {
      "id": "start_focus",
      "label_key": "module.reminder.start_focus"
    }
  ]
})json";

}  // namespace tw
