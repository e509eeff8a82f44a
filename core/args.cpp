/*
 * Turns JSON values into typed C++ values and words the first fault found. The single-value
 * readers check the type, then the range, and write their output only on success. A record is read
 * by matching members or elements to field specs, whose read functions write straight into the
 * caller's variables. Fields read before a fault therefore keep their new values.
 */
#include "core/args.h"

#include <cmath>
#include <limits>
#include <vector>

namespace tw {

namespace {

// With the replace handler, bytes that are not valid UTF-8 become U+FFFD, where the default
// handler would throw.
std::string quoted(const std::string& s) {
  // The text in double quotes, with quotes, backslashes and control characters
  // escaped, the way a JSON writer would.
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Unsigned values are taken apart from signed ones because those above the int64_t maximum would
// print as negative numbers.
std::string integer_text(const Json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  return std::to_string(v.get<int64_t>());
}

}  // namespace

std::string describe_found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + integer_text(v) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(v.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}
std::string invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}
// The local list hides the function quoted() above; names are put in backticks as they are,
// without escaping.
std::string expected_variants(std::initializer_list<std::string_view> variants) {
  std::vector<std::string> quoted;
  for (auto v : variants) quoted.push_back("`" + std::string(v) + "`");
  if (quoted.empty()) return "no variants";
  if (quoted.size() == 1) return quoted[0];
  if (quoted.size() == 2) return quoted[0] + " or " + quoted[1];
  std::string out = "one of ";
  for (size_t i = 0; i < quoted.size(); ++i) out += (i ? ", " : "") + quoted[i];
  return out;
}

std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants) {
  return "unknown variant `" + std::string(name) + "`, expected " + expected_variants(variants);
}

ReadError read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

ReadError read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

ReadError read_value(const Json& v, float& out) {
  if (!v.is_number()) return invalid_type(v, "f32");
  // Each kind of number is read in its stored type before widening, so a large unsigned value does
  // not turn negative.
  double d = v.is_number_float() ? v.get<double>()
             : v.is_number_unsigned() ? static_cast<double>(v.get<uint64_t>())
                                      : static_cast<double>(v.get<int64_t>());
  // Beyond the float range the conversion gives an infinity, by design.
  out = static_cast<float>(d);
  return std::nullopt;
}

// Tells a wrong kind from a wrong size: with max 255, 256 and -1 are invalid values, while 5.0 and
// "5" are invalid types, since a float is refused even when it is whole.
ReadError read_unsigned(const Json& v, uint64_t max, std::string_view expected, uint64_t& out) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) return invalid_value(v, expected);
    out = n;
    return std::nullopt;
  }
  // is_number_integer is true for unsigned values too, so this branch must come second. It gets
  // the negative numbers, and non-negative ones that are stored as signed.
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest uint64_t.
    if (n < 0 || static_cast<uint64_t>(n) > max) return invalid_value(v, expected);
    out = static_cast<uint64_t>(n);
    return std::nullopt;
  }
  return invalid_type(v, expected);
}

ReadError read_value(const Json& v, uint8_t& out, std::string_view expected) {
  // Read into a wide local first, so that out is untouched on a fault and the narrowing below
  // cannot lose bits.
  uint64_t n = 0;
  if (auto e = read_unsigned(v, 0xFF, expected, n)) return e;
  out = static_cast<uint8_t>(n);
  return std::nullopt;
}

ReadError read_value(const Json& v, uint32_t& out, std::string_view expected) {
  uint64_t n = 0;
  if (auto e = read_unsigned(v, 0xFFFFFFFFull, expected, n)) return e;
  out = static_cast<uint32_t>(n);
  return std::nullopt;
}

ReadError read_value(const Json& v, uint64_t& out, std::string_view expected) {
  return read_unsigned(v, std::numeric_limits<uint64_t>::max(), expected, out);
}

ReadError read_value(const Json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    // Compared as unsigned: 9223372036854775808 is one too many for int64_t and is refused here,
    // before the cast.
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return invalid_value(v, "i64");
    out = static_cast<int64_t>(v.get<uint64_t>());
    return std::nullopt;
  }
  if (!v.is_number_integer()) return invalid_type(v, "i64");
  out = v.get<int64_t>();
  return std::nullopt;
}

// Stops at the first fault. For an object, a member that does not read is reported before a
// missing one, because absence is checked only after all members were visited.
ReadError read_record(const Json& args, std::string_view record, const std::vector<FieldSpec>& fields) {
  std::string whole = "struct " + std::string(record);
  if (args.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // A parsed object holds its members in byte order of their names.
    for (const auto& [name, value] : args.items()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        // A member that matches no spec falls through the loop and is ignored.
        if (fields[i].name == name) {
          if (auto e = fields[i].read(value)) return e;
          seen[i] = true;
          break;
        }
      }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) return missing_field(fields[i].name);
    }
    return std::nullopt;
  }
  if (args.is_array()) {
    size_t n = args.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      // The array ran out. For [] and four fields whose first is required, this gives "invalid
      // length 0, expected struct NodeArgs with 4 elements".
      if (i >= n) {
        if (fields[i].required) {
          std::string shape = whole + " with " + std::to_string(fields.size()) +
                              (fields.size() == 1 ? " element" : " elements");
          return invalid_length(i, shape);
        }
        // Goes on instead of stopping, because a required field may still follow an optional one.
        continue;
      }
      if (auto e = fields[i].read(args[i])) return e;
    }
    // Surplus elements are reported only after every field was read, so a wrong type among the
    // first elements takes precedence.
    if (n > fields.size()) return invalid_length(n, "fewer elements in array");
    return std::nullopt;
  }
  return invalid_type(args, whole);
}

ReadError read_object(const Json& args, std::string_view record, const std::vector<FieldSpec>& fields,
                      std::string_view detail) {
  // The object test comes first because read_record would also accept an array. Its own error text
  // is dropped in favour of the fixed one.
  if (!args.is_object() || read_record(args, record, fields)) return std::string(detail);
  return std::nullopt;
}

void read_hints(const Json& args, const std::vector<FieldSpec>& fields) {
  if (!args.is_object()) return;
  // Looks members up field by field, so one unreadable hint does not keep the others from being
  // read.
  for (const FieldSpec& f : fields) {
    auto it = args.find(f.name);
    // A value that does not read leaves the field as it was.
    if (it != args.end()) (void)f.read(*it);
  }
}

Message bad_args(std::string_view method, std::string_view detail) {
  return Message("error.module.bad_args").with("method", method).with("detail", detail);
}

}  // namespace tw
