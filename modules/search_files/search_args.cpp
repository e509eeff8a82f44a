/*
 * Binds JSON fields to record members, one overload per record.
 */
#include "modules/search_files/search_args.h"

namespace tw {

// A null `scope` counts as left out, while a null `contents` is a fault.
ReadError read_args(const Json& args, SearchArgs& out) {
  return read_record(args, "SearchArgs",
                     {field("query", out.query), defaulted("contents", out.contents), optional("scope", out.scope)});
}

ReadError read_args(const Json& args, ShownPathArgs& out) {
  return read_record(args, "PathArgs", {field("path", out.path)});
}

// Never reports a fault: the title is only a hint.
ReadError read_args(const Json& args, ChooseFolderArgs& out) {
  read_hints(args, {field("title", out.title)});
  return std::nullopt;
}

}  // namespace tw
