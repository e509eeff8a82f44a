// Only a file the user has been shown may go into the preview: one that the
// search results or the disk view handed to a page. The search module is
// asked first; its error is the one reported when neither knows the path.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace tw {

// A module call (id, method, args), made while the caller holds the host's
// lock for both calls.
using ModuleCall = std::function<Result<Json>(std::string_view id, std::string_view method, Json args)>;

Status ensure_path_shown(const ModuleCall& call, const std::string& path);

}  // namespace tw
