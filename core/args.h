// Typed reading of JSON arguments into records, with the error texts that the
// pages show inside "error.module.bad_args" {method, detail}:
//   invalid type: string "5", expected u32
//   invalid value: integer `-1`, expected u32
//   invalid length 0, expected struct NodeArgs with 4 elements
//   missing field `node`
//   unknown variant `soon`, expected one of `minutes`, `forever`
//
// A record is read from an object (members visited in byte order of their
// names; unknown members skipped) or from an array of its fields in order.
//
//   NodeArgs a;
//   auto err = read_record(args, "NodeArgs",
//       {field("node", a.node), optional("depth", a.depth, "u8"), ...});
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/message.h"

namespace tw {

// The {found} text of a JSON value: null, boolean `true`, integer `5`,
// floating point `5.0`, string "x", sequence, map.
std::string describe_found(const Json& value);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants(std::initializer_list<std::string_view> variants);
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants);

// Single-value readers. Each returns an error text (detail) or nothing.
using ReadError = std::optional<std::string>;
ReadError read_value(const Json& v, std::string& out);
ReadError read_value(const Json& v, bool& out);
ReadError read_value(const Json& v, float& out);
// Unsigned integers: `expected` names the type ("u8", "u32", "u64", "usize").
ReadError read_unsigned(const Json& v, uint64_t max, std::string_view expected, uint64_t& out);
ReadError read_value(const Json& v, uint8_t& out, std::string_view expected = "u8");
ReadError read_value(const Json& v, uint32_t& out, std::string_view expected = "u32");
ReadError read_value(const Json& v, uint64_t& out, std::string_view expected = "u64");
ReadError read_value(const Json& v, int64_t& out);

struct FieldSpec {
  std::string_view name;
  bool required = true;
  std::function<ReadError(const Json&)> read;
};

// A required field (absent: missing field).
template <class T>
FieldSpec field(std::string_view name, T& out) {
  return {name, true, [&out](const Json& v) { return read_value(v, out); }};
}
inline FieldSpec field(std::string_view name, uint64_t& out, std::string_view expected) {
  return {name, true, [&out, expected](const Json& v) { return read_value(v, out, expected); }};
}
// A field with a default: absent keeps `out` as it is; null is still an error.
template <class T>
FieldSpec defaulted(std::string_view name, T& out) {
  return {name, false, [&out](const Json& v) { return read_value(v, out); }};
}
// An optional field: absent or null gives none.
template <class T>
FieldSpec optional(std::string_view name, std::optional<T>& out) {
  return {name, false, [&out](const Json& v) -> ReadError {
            if (v.is_null()) {
              out.reset();
              return std::nullopt;
            }
            T value{};
            if (auto e = read_value(v, value)) return e;
            out = value;
            return std::nullopt;
          }};
}
inline FieldSpec optional(std::string_view name, std::optional<uint64_t>& out,
                          std::string_view expected) {
  return {name, false, [&out, expected](const Json& v) -> ReadError {
            if (v.is_null()) {
              out.reset();
              return std::nullopt;
            }
            uint64_t value = 0;
            if (auto e = read_value(v, value, expected)) return e;
            out = value;
            return std::nullopt;
          }};
}

// Reads a record named `record` ("NodeArgs") from args. Returns the detail
// text of the first fault, or nothing when every field was read.
ReadError read_record(const Json& args, std::string_view record, const std::vector<FieldSpec>& fields);

// A record given as an object only, for methods whose callers have always
// been told one fixed text for any fault ("snapshot: string"): nothing when
// every field was read, else `detail`.
ReadError read_object(const Json& args, std::string_view record, const std::vector<FieldSpec>& fields,
                      std::string_view detail);

// Hints rather than demands: the fields of an object, each left as it is when
// absent or unreadable; anything but an object leaves every field as it is.
void read_hints(const Json& args, const std::vector<FieldSpec>& fields);

// "error.module.bad_args" {method, detail}.
Message bad_args(std::string_view method, std::string_view detail);

}  // namespace tw
