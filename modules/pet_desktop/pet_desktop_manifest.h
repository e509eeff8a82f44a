// The manifest of "pet.desktop", carried in the program.
#pragma once

#include <string_view>

namespace tw {

// Describes the pet to the rest of the program as JSON text compiled in, which the PetModule
// constructor hands to builtin_manifest. The ids are a contract with the module: its start and
// on_toggle compare the toggle ids as plain strings, so an id renamed here alone would leave its
// setting without effect. "in_pro" is the one toggle listed that neither of them reads. The "form"
// options name the built-in form only; lists with installed forms go through accepts_choice
// instead. The "size" values are read by size_from_text, and start falls back to the same "medium"
// that is the default here.
inline constexpr std::string_view kPetManifest = R"json({
  "id": "pet.desktop",
  "name_key": "module.pet.name",
  "description_key": "module.pet.description",
  "platforms": [
    "windows",
    "macos"
  ],
  "group": "companion",
  "default_enabled": true,
  "resident": true,
  "toggles": [
    {
      "id": "wander",
      "label_key": "module.pet.wander",
      "default": true
    },
    {
      "id": "roam_screens",
      "label_key": "module.pet.roam_screens",
      "default": true
    },
    {
      "id": "in_fullscreen",
      "label_key": "module.pet.in_fullscreen",
      "default": true
    },
    {
      "id": "drag",
      "label_key": "module.pet.drag",
      "default": true
    },
    {
      "id": "react_pointer",
      "label_key": "module.pet.react_pointer",
      "default": true
    },
    {
      "id": "fade_under_pointer",
      "label_key": "module.pet.fade_under_pointer",
      "default": true
    },
    {
      "id": "map_away",
      "label_key": "module.pet.map_away",
      "default": true
    },
    {
      "id": "map_busy",
      "label_key": "module.pet.map_busy",
      "default": true
    },
    {
      "id": "map_disk",
      "label_key": "module.pet.map_disk",
      "default": true
    },
    {
      "id": "map_night",
      "label_key": "module.pet.map_night",
      "default": true
    },
    {
      "id": "in_pro",
      "label_key": "module.pet.in_pro",
      "default": false
    }
  ],
  "choices": [
    {
      "id": "form",
      "label_key": "module.pet.form",
      "options": [
        {
          "value": "tabby",
          "label_key": "module.pet.form.tabby",
          "image": "/pet/forms/tabby.webp"
        }
      ],
      "default": "tabby"
    },
    {
      "id": "size",
      "label_key": "module.pet.size",
      "options": [
        {
          "value": "small",
          "label_key": "module.pet.size.small"
        },
        {
          "value": "medium",
          "label_key": "module.pet.size.medium"
        },
        {
          "value": "large",
          "label_key": "module.pet.size.large"
        },
        {
          "value": "xlarge",
          "label_key": "module.pet.size.xlarge"
        }
      ],
      "default": "medium"
    }
  ]
})json";

}  // namespace tw
