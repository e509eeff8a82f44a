// The argument record of "network.ports".
#pragma once

#include <cstdint>

#include "core/args.h"

namespace tw {

// "end": the process and its start time as "list" gave them, so a pid that
// was reused since is never signalled; force sends SIGKILL for SIGTERM.
struct EndArgs {
  uint32_t pid = 0;
  uint64_t started = 0;
  bool force = false;
};

ReadError read_args(const Json& args, EndArgs& out);

}  // namespace tw
