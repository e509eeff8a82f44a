// The argument records of the search.files methods, read from a
// module_call's `args` by the shared record reader (see core/args.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/args.h"
#include "core/json.h"
#include "core/result.h"

namespace tw {

// "search".
struct SearchArgs {
  std::string query;
  bool contents = false;
  std::optional<std::string> scope;
};

// "open", "reveal", "preview", "check_shown": a file the results listed.
// Its errors name the record "PathArgs".
struct ShownPathArgs {
  std::string path;
};

// Each returns the detail text of the first fault, or nothing.
ReadError read_args(const Json& args, SearchArgs& out);
ReadError read_args(const Json& args, ShownPathArgs& out);

// The record, or "error.module.bad_args" {method, detail}.
template <class R>
Result<R> read_args(std::string_view method, const Json& args) {
  R out{};
  if (auto e = read_args(args, out)) return bad_args(method, *e);
  return out;
}

}  // namespace tw
