// The one place that knows which modules exist. builtin_modules builds the
// fourteen built-in modules, each from its embedded manifest and stopped, in
// the fixed slot order that the host, the module list and the UI follow.
#pragma once

#include <memory>
#include <vector>

#include "core/module.h"

namespace tw {

// A manifest that does not read stops the program (a defect of the build).
std::vector<std::unique_ptr<Module>> builtin_modules();

}  // namespace tw
