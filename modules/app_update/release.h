// The release document that the update endpoint serves, and the rule that
// decides whether a version is newer than the running app. A document is
// trusted only as far as it was read: it must be one JSON object with a
// "version" and a download "url" on the product's own site, and optional
// "notes" per language.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tw {

struct Release {
  std::string version;
  std::string url;
  std::map<std::string, std::string> notes;  // language tag -> text

  bool operator==(const Release&) const = default;
  // {"notes", "url", "version"} in byte order (replies and events).
  Json to_json() const;
  // "version", "url", "notes" in declaration order (the state file).
  OrderedJson to_record() const;
};

// "error.update.bad_manifest" {detail}.
Message bad_manifest(std::string_view detail);

// A version text as numbers: cut at the first "-" or "+", split at ".";
// a piece that is empty, not all digits, or too large for 64 bits is 0.
std::vector<uint64_t> parse_version(std::string_view text);
// Whether `candidate` is newer than `current` (missing positions are 0).
bool is_newer_version(std::string_view candidate, std::string_view current);

// Reads one release (the reader's text as the detail on any fault), then
// checks that its url begins with `site_root` ("https://host/"): else
// "unexpected download address".
Result<Release> parse_release(std::string_view text, std::string_view site_root);

}  // namespace tw
