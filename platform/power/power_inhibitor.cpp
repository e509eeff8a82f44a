/*
 * Builds the error that inhibitors return when a hold fails.
 */
#include "platform/power/power_inhibitor.h"

namespace tw {

Message awake_failed(std::string_view detail) { return Message("error.awake.failed").with("detail", detail); }

}  // namespace tw
