// The argument records of the autostart.items methods, read from a
// module_call's `args` by the shared record reader (see core/args.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/args.h"
#include "core/json.h"
#include "core/result.h"

namespace tw {

// "reveal": a position in the last list sent.
struct IndexArgs {
  uint64_t index = 0;
};

// "login_items".
struct LoginItemsArgs {
  std::string prompt;
};

// Each returns the detail text of the first fault, or nothing.
ReadError read_args(const Json& args, IndexArgs& out);
ReadError read_args(const Json& args, LoginItemsArgs& out);

// The record, or "error.module.bad_args" {method, detail}.
template <class R>
Result<R> read_args(std::string_view method, const Json& args) {
  R out{};
  if (auto e = read_args(args, out)) return bad_args(method, *e);
  return out;
}

}  // namespace tw
