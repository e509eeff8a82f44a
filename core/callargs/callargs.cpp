/*
 * Turns the JSON arguments of a call into typed records. Each plain record hands the shared reader
 * its own name, which appears in error texts, and its list of members. Their order is part of the
 * format, since the array form is matched by position. Mode is read by hand instead, because its
 * tag decides whether a further member is needed.
 */
#include "core/callargs/callargs.h"

namespace tw {

ReadError read_args(const Json& args, TargetArgs& out) {
  return read_record(args, "TargetArgs", {field("target", out.target)});
}

ReadError read_args(const Json& args, NodeArgs& out) {
  // [5, 2] gives node 5 and depth 2, so a new member belongs at the end. "usize" is the type name
  // that error texts show for a bad number.
  return read_record(args, "NodeArgs",
                     {field("node", out.node), optional("depth", out.depth), optional("offset", out.offset, "usize"),
                      optional("limit", out.limit, "usize")});
}

ReadError read_args(const Json& args, TreemapArgs& out) {
  return read_record(args, "TreemapArgs",
                     {field("node", out.node), field("width", out.width), field("height", out.height)});
}

ReadError read_args(const Json& args, AskArgs& out) {
  return read_record(args, "AskArgs", {field("target", out.target), field("message", out.message)});
}

ReadError read_args(const Json& args, PathArgs& out) {
  return read_record(args, "PathArgs", {field("path", out.path)});
}

ReadError read_args(const Json& args, SearchArgs& out) {
  // `contents` may be left out but not be null; `scope` may be either.
  return read_record(args, "SearchArgs",
                     {field("query", out.query), defaulted("contents", out.contents), optional("scope", out.scope)});
}

ReadError read_args(const Json& args, KeyArgs& out) {
  return read_record(args, "KeyArgs", {field("key", out.key)});
}

ReadError read_args(const Json& args, EndArgs& out) {
  return read_record(args, "EndArgs",
                     {field("pid", out.pid), field("started", out.started, "u64"), defaulted("force", out.force)});
}

ReadError read_args(const Json& args, IndexArgs& out) {
  return read_record(args, "IndexArgs", {field("index", out.index, "usize")});
}

ReadError read_args(const Json& args, LoginItemsArgs& out) {
  return read_record(args, "LoginItemsArgs", {field("prompt", out.prompt)});
}

namespace {

// Sets `kind` only for a known name; on a fault it keeps its earlier value.
ReadError mode_kind(const Json& tag, Mode::Kind& kind) {
  if (!tag.is_string()) return invalid_type(tag, "variant identifier");
  const auto& name = tag.get_ref<const std::string&>();
  if (name == "minutes") kind = Mode::Kind::minutes;
  else if (name == "forever") kind = Mode::Kind::forever;
  else if (name == "downloads") kind = Mode::Kind::downloads;
  else if (name == "idle") kind = Mode::Kind::idle;
  else return unknown_variant(name, {"minutes", "forever", "downloads", "idle"});
  return std::nullopt;
}

}  // namespace

ReadError read_args(const Json& args, Mode& out) {
  if (args.is_object()) {
    auto tag = args.find("mode");
    if (tag == args.end()) return missing_field("mode");
    if (auto e = mode_kind(*tag, out.kind)) return e;
    // Only "minutes" needs more. For the other kinds a "minutes" member is not looked at, and
    // `out.minutes` keeps what it held.
    if (out.kind != Mode::Kind::minutes) return std::nullopt;
    auto minutes = args.find("minutes");
    if (minutes == args.end()) return missing_field("minutes");
    return read_value(*minutes, out.minutes);
  }
  if (args.is_array()) {
    if (args.empty()) return missing_field("mode");
    if (auto e = mode_kind(args[0], out.kind)) return e;
    if (out.kind != Mode::Kind::minutes) return std::nullopt;
    // Lengths are counted without the tag: ["minutes"] reports 0, and ["minutes", 1, 2] reports 2.
    size_t rest = args.size() - 1;
    if (rest == 0) return invalid_length(0, "struct variant Mode::Minutes with 1 element");
    if (rest > 1) return invalid_length(rest, "fewer elements in array");
    return read_value(args[1], out.minutes);
  }
  return invalid_type(args, "internally tagged enum Mode");
}

}  // namespace tw
