// The strict JSON reader and the two writers every part of the system shares.
//
// Json keeps object members in byte order of their names (values that modules
// build: replies, event payloads). OrderedJson keeps the order in which fields
// were added (records written "in order": manifests, views, state files).
//
// The reader refuses what lenient readers let through: a key twice in one
// object, text after the value, and nesting deeper than 128. Integers stay
// integers (signed when negative, unsigned otherwise) and numbers with a
// fraction or exponent stay floats, so "5" and "5.0" read differently.
// Error texts name the fault and its place: "trailing characters at line 1
// column 6".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tw {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonError {
  std::string what;   // "trailing characters", "duplicate field `a`", ...
  size_t line = 0;    // 1-based
  size_t column = 0;  // 1-based byte column on that line; 0 before the first byte
  // "{what} at line {line} column {column}"
  std::string text() const;
};

// The place reached after `consumed` bytes of `text`, as error texts name it:
// the 1-based line, and the column of the last byte consumed on that line
// (0 before the line's first byte).
JsonError text_place(std::string_view text, size_t consumed);

Result<Json, JsonError> parse_json(std::string_view text);
Result<OrderedJson, JsonError> parse_json_ordered(std::string_view text);

// Compact text (no blanks), UTF-8 passed through; invalid UTF-8 in strings is
// replaced rather than refused, so writing never fails.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);
// Two-space indented form for files people may read.
std::string to_json_pretty(const OrderedJson& value);
std::string to_json_pretty(const Json& value);

// Shortest text that reads back to exactly this double; a whole number keeps
// ".0" ("5.0"), as the reader's error texts quote floats.
std::string float_text(double value);

}  // namespace tw
