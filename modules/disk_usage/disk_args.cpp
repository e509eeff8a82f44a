/*
 * Maps each argument record to the names of its fields and leaves the checking and fault texts to
 * the shared readers. The record name passed along appears in those texts, so renaming one changes
 * what the page is told.
 */
#include "modules/disk_usage/disk_args.h"

namespace tw {

ReadError read_args(const Json& args, TargetArgs& out) {
  return read_record(args, "TargetArgs", {field("target", out.target)});
}

ReadError read_args(const Json& args, NodeArgs& out) {
  // Only the node is required; "usize" is the type named in a fault, as for a limit of -3.
  return read_record(args, "NodeArgs",
                     {field("node", out.node), optional("depth", out.depth), optional("offset", out.offset, "usize"),
                      optional("limit", out.limit, "usize")});
}

ReadError read_args(const Json& args, TreemapArgs& out) {
  return read_record(args, "TreemapArgs",
                     {field("node", out.node), field("width", out.width), field("height", out.height)});
}

ReadError read_args(const Json& args, ChooseArgs& out) {
  // Hints cannot fail the call: no fault is ever returned here.
  read_hints(args, {field("title", out.title)});
  return std::nullopt;
}

ReadError read_args(const Json& args, AskArgs& out) {
  return read_record(args, "AskArgs", {field("target", out.target), field("message", out.message)});
}

ReadError read_args(const Json& args, PathArgs& out) {
  return read_record(args, "PathArgs", {field("path", out.path)});
}

ReadError read_args(const Json& args, CompareArgs& out) {
  return read_object(args, "CompareArgs", {field("snapshot", out.snapshot)}, "snapshot: string");
}

}  // namespace tw
