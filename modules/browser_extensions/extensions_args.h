// The argument records of "browser.extensions".
#pragma once

#include <string>

#include "core/args.h"

namespace tw::extensions {

// "reveal": the extension key of a row from "list".
struct KeyArgs {
  std::string key;
};

ReadError read_args(const Json& args, KeyArgs& out);

}  // namespace tw::extensions
