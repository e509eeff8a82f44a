// A property-list reader for the two forms programs store settings in: the
// XML form and the binary form ("bplist00"). It reads untrusted files (job
// definitions, application bundles), so it bounds nesting, object sharing and
// sizes, and refuses anything it does not fully understand.
//
// Integers keep their sign: a plist integer runs from -2^63 to 2^64-1, and a
// negative value never reads as a large unsigned one. Strings are always
// valid UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace tw {

class PlistValue;

// -2^63 .. 2^64-1: `negative` values are `bits` read as a signed number.
struct PlistInteger {
  uint64_t bits = 0;
  bool negative = false;

  std::optional<uint64_t> as_unsigned() const {
    return negative ? std::nullopt : std::optional<uint64_t>(bits);
  }
  std::optional<int64_t> as_signed() const;
  bool operator==(const PlistInteger&) const = default;
};

struct PlistData {
  std::string bytes;
  bool operator==(const PlistData&) const = default;
};

// Seconds since 2001-01-01 00:00:00 UTC, the epoch both forms use.
struct PlistDate {
  double seconds = 0;
  bool operator==(const PlistDate&) const = default;
};

// A keyed-archiver object reference (binary form only).
struct PlistUid {
  uint64_t value = 0;
  bool operator==(const PlistUid&) const = default;
};

using PlistArray = std::vector<PlistValue>;
// Sorted by key (byte order), each key once; a key given twice in the file
// keeps its last value.
using PlistDict = std::vector<std::pair<std::string, PlistValue>>;

class PlistValue {
 public:
  using Storage = std::variant<bool, PlistInteger, double, std::string, PlistData, PlistDate, PlistUid,
                               PlistArray, PlistDict>;

  PlistValue() : v_(false) {}
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, PlistValue> && std::is_constructible_v<Storage, T &&>)
  PlistValue(T&& value) : v_(std::forward<T>(value)) {}

  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const PlistInteger* as_integer() const { return std::get_if<PlistInteger>(&v_); }
  const double* as_real() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const PlistData* as_data() const { return std::get_if<PlistData>(&v_); }
  const PlistDate* as_date() const { return std::get_if<PlistDate>(&v_); }
  const PlistUid* as_uid() const { return std::get_if<PlistUid>(&v_); }
  const PlistArray* as_array() const { return std::get_if<PlistArray>(&v_); }
  const PlistDict* as_dict() const { return std::get_if<PlistDict>(&v_); }

  // The value under `key` when this is a dictionary that has it.
  const PlistValue* find(std::string_view key) const;

  const Storage& storage() const { return v_; }
  bool operator==(const PlistValue& other) const { return v_ == other.v_; }

 private:
  Storage v_;
};

// Reads either form; the binary one is recognised by its "bplist00" header.
// The error names the fault ("binary plist: object reference out of range").
Result<PlistValue, std::string> parse_plist(std::string_view bytes);
Result<PlistValue, std::string> parse_xml_plist(std::string_view text);
Result<PlistValue, std::string> parse_binary_plist(std::string_view bytes);

// Reads a regular file of at most `max_bytes` and parses it. Pipes, devices
// and folders are refused without being opened for reading.
inline constexpr size_t kPlistMaxFileBytes = 8u << 20;
Result<PlistValue, std::string> read_plist_file(const std::filesystem::path& path,
                                                size_t max_bytes = kPlistMaxFileBytes);

namespace plist_internal {
// Sorts a freshly read dictionary by key and keeps the last of equal keys.
void finish_dict(PlistDict& dict);
// Nesting deeper than this is refused by both readers.
inline constexpr int kMaxDepth = 256;
}  // namespace plist_internal

}  // namespace tw
