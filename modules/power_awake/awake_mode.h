// How long a keep-awake run lasts, as the "start" method names it:
// {"mode": "minutes", "minutes": 30}, {"mode": "forever"}, {"mode":
// "downloads"}, {"mode": "idle"}, or the same as an array ["minutes", 30].
#pragma once

#include <cstdint>
#include <string_view>

#include "core/args.h"
#include "core/json.h"

namespace tw {

struct AwakeMode {
  enum class Kind { minutes, forever, downloads, idle } kind = Kind::forever;
  // Read only for "minutes"; the other modes carry it along unread.
  uint32_t minutes = 0;

  bool operator==(const AwakeMode&) const = default;
};

std::string_view mode_name(AwakeMode::Kind kind);

// The object form (members in any order, others ignored) or the array form.
// Errors are the argument reader's texts: "unknown variant `soon`, expected
// one of `minutes`, `forever`, `downloads`, `idle`", "missing field
// `minutes`", "invalid value: integer `-1`, expected u32", ...
ReadError read_args(const Json& args, AwakeMode& out);

}  // namespace tw
