// The extension settings of a Chromium preference file, read without
// building the rest of the document. Preference files run to many megabytes
// of which the settings are a small part; the whole text is still checked
// as JSON (syntax, UTF-8, escapes, nesting), so a broken file gives nothing,
// as it would when read whole. Repeated names are refused on the path to the
// settings and inside them, not in the parts passed over.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace tw {

// The value at "/extensions/settings", or none (no such value, or text that
// is not JSON). Leading byte-order marks are skipped.
std::optional<Json> extension_settings_in(std::string_view text);
std::optional<Json> read_extension_settings(const std::filesystem::path& path);

}  // namespace tw
