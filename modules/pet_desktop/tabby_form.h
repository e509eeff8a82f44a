// The built-in form "tabby": its manifest text and its 560 frames, drawn and
// encoded when the program is built and carried inside it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "modules/pet_desktop/form_manifest.h"

namespace tw {

// The manifest text, "form.json" of the built-in form.
std::string_view tabby_manifest_text();
// The WebP bytes of each frame of a clip, in order. Frames live for the whole
// run of the program.
std::span<const std::string_view> tabby_frames(Clip clip);
// The small preview picture of the form (a WebP image).
std::string_view tabby_preview();

}  // namespace tw
