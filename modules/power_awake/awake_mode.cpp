/*
 * Turns a call's JSON into an AwakeMode, and a mode's kind back into its name. The mode's name is
 * read first in both the object and the array form, because it decides whether a minutes value is
 * required. The result is built in a local value and stored at the very end, so refused arguments
 * leave the caller's mode as it was.
 */
#include "modules/power_awake/awake_mode.h"

#include <string>

namespace tw {

namespace {

constexpr const char* kWhole = "internally tagged enum Mode";

ReadError read_kind(const Json& v, AwakeMode::Kind& out) {
  std::string name;
  if (auto e = read_value(v, name)) return e;
  if (name == "minutes") out = AwakeMode::Kind::minutes;
  else if (name == "forever") out = AwakeMode::Kind::forever;
  else if (name == "downloads") out = AwakeMode::Kind::downloads;
  else if (name == "idle") out = AwakeMode::Kind::idle;
  else return unknown_variant(name, {"minutes", "forever", "downloads", "idle"});
  return std::nullopt;
}

}  // namespace

std::string_view mode_name(AwakeMode::Kind kind) {
  switch (kind) {
    case AwakeMode::Kind::minutes: return "minutes";
    case AwakeMode::Kind::forever: return "forever";
    case AwakeMode::Kind::downloads: return "downloads";
    case AwakeMode::Kind::idle: return "idle";
  }
  return "forever";
}

ReadError read_args(const Json& args, AwakeMode& out) {
  AwakeMode mode;
  if (args.is_object()) {
    auto tag = args.find("mode");
    if (tag == args.end()) return missing_field("mode");
    if (auto e = read_kind(*tag, mode.kind)) return e;
    // For other modes a "minutes" member is not even looked at, so {"mode": "downloads",
    // "minutes": -7} is accepted.
    if (mode.kind == AwakeMode::Kind::minutes) {
      if (auto e = read_record(args, "Mode::minutes", {field("minutes", mode.minutes)})) return e;
    }
  } else if (args.is_array()) {
    if (args.empty()) return invalid_length(0, "tuple variant of internally tagged enum Mode");
    if (auto e = read_kind(args[0], mode.kind)) return e;
    size_t wanted = mode.kind == AwakeMode::Kind::minutes ? 2 : 1;
    // The two length errors count differently: ["minutes"] reports 0, the elements after the name,
    // while ["forever", 1] reports 2, the whole array.
    if (args.size() < wanted) return invalid_length(args.size() - 1, "struct variant Mode::minutes with 1 element");
    if (args.size() > wanted) return invalid_length(args.size(), "fewer elements in array");
    if (wanted == 2) {
      if (auto e = read_value(args[1], mode.minutes)) return e;
    }
  } else {
    return invalid_type(args, kWhole);
  }
  out = mode;
  return std::nullopt;
}

}  // namespace tw
