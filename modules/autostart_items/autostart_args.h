// The argument records of the autostart.items methods, read from a
// module_call's `args` by the shared record reader (see core/args.h).
#pragma once

#include <cstdint>
#include <string>

#include "core/args.h"
#include "core/json.h"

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

}  // namespace tw
