// "update.json": when the last successful automatic check ended and the
// newer release it found. Anything that cannot be read as exactly that (a
// missing or irregular file, broken JSON, a key twice, a wrong type, text
// after the document) counts as never checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "modules/app_update/release.h"

namespace tw {

inline constexpr const char* kUpdateStateFile = "update.json";

struct UpdateState {
  uint64_t last_check = 0;
  std::optional<Release> latest;

  bool operator==(const UpdateState&) const = default;
};

UpdateState read_update_state(const std::filesystem::path& path);
// The indented text, keys in declaration order, no line break at the end.
std::string update_state_text(const UpdateState& state);
// Written whole through "update.tmp"; failures are ignored (the old file stays).
void write_update_state(const std::filesystem::path& path, const UpdateState& state);

}  // namespace tw
