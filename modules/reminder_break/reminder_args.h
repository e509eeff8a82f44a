// The argument record of the reminder's `finish`.
#pragma once

#include <string>

#include "core/args.h"

namespace tw {

// The break page's outcome; anything but a string in "outcome" (or no
// arguments at all) counts as "done", so a page never fails to end a break.
struct FinishArgs {
  std::string outcome = "done";
};

ReadError read_args(const Json& args, FinishArgs& out);

}  // namespace tw
