/*
 * Maps the JSON keys pid, started and force onto EndArgs, marking force as defaulted.
 */
#include "modules/network_ports/ports_args.h"

namespace tw {

ReadError read_args(const Json& args, EndArgs& out) {
  return read_record(args, "EndArgs",
                     {field("pid", out.pid), field("started", out.started, "u64"), defaulted("force", out.force)});
}

}  // namespace tw
