// The arguments of "network.ports" `end`: which process, the start time the
// page saw for it (so a reused pid is not mistaken for it), and whether to
// kill rather than ask it to quit.
#pragma once

#include <cstdint>

#include "core/args.h"

namespace tw {

struct EndArgs {
  uint32_t pid = 0;
  uint64_t started = 0;
  bool force = false;
};

inline ReadError read_args(const Json& args, EndArgs& a) {
  return read_record(args, "EndArgs", {field("pid", a.pid), field("started", a.started), defaulted("force", a.force)});
}

}  // namespace tw
