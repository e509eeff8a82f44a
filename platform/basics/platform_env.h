// The system's answers to the module host's questions (core/host/platform_env.h).
#pragma once

#include <memory>

#include "core/host/platform_env.h"

namespace tw {

// The system's own: platform macos, the real data folder, and Unknown for
// every permission (none of them exists on this system).
std::shared_ptr<PlatformEnv> make_platform_env();

}  // namespace tw
