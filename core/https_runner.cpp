/*
 * Checks a URL's scheme by its exact prefix and reports a refusal through network_error; no
 * request is made here.
 */
#include "core/https_runner.h"

namespace tw {

Message network_error(std::string_view detail) { return Message("error.network.failed").with("detail", detail); }

Status require_https(std::string_view url) {
  if (url.substr(0, 8) == "https://") return {};
  return network_error("only https is allowed");
}

}  // namespace tw
