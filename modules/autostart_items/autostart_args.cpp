/*
 * Maps JSON keys to the fields of each argument record; the type of `out` picks the overload.
 */
#include "modules/autostart_items/autostart_args.h"

namespace tw {

ReadError read_args(const Json& args, IndexArgs& out) {
  return read_record(args, "IndexArgs", {field("index", out.index, "usize")});
}

ReadError read_args(const Json& args, LoginItemsArgs& out) {
  return read_record(args, "LoginItemsArgs", {field("prompt", out.prompt)});
}

}  // namespace tw
