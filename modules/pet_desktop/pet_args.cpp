/*
 * Fills argument structs from JSON, one read_args overload per struct. Arguments read with
 * read_hints report no error, so the struct's defaults can stand in, while those read with
 * read_object pass its error on.
 */
#include "modules/pet_desktop/pet_args.h"

namespace tw {

ReadError read_args(const Json& args, NapArgs& out) {
  // The result is success whatever the input holds.
  read_hints(args, {optional("minutes", out.minutes, "u64")});
  return std::nullopt;
}

ReadError read_args(const Json& args, StoreArgs& out) {
  read_hints(args, {field("refresh", out.refresh)});
  return std::nullopt;
}

ReadError read_args(const Json& args, ImportArgs& out) {
  read_hints(args, {field("kind", out.kind)});
  return std::nullopt;
}

ReadError read_args(const Json& args, FormIdArgs& out) {
  // The last text describes the expected shape.
  return read_object(args, "FormIdArgs", {field("id", out.id)}, "id: string");
}

ReadError read_args(const Json& args, FocusArgs& out) {
  return read_object(args, "FocusArgs", {field("focus", out.focus)}, "focus: bool");
}

ReadError read_args(const Json& args, ActiveArgs& out) {
  return read_object(args, "ActiveArgs", {field("active", out.active)}, "active: bool");
}

ReadError read_args(const Json& args, AlertArgs& out) {
  read_hints(args, {optional("emoji", out.emoji)});
  return std::nullopt;
}

}  // namespace tw
