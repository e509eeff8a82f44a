// What the core asks of an HTTPS client: one call (arguments, an optional
// body, a time-out and a cap on the response) and a runner that makes it.
// The core never runs a client itself; the application hands it the system's
// (platform/https/https.h) and tests a script.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw {

struct CurlCall {
  std::vector<std::string> extra_args;  // the URL last
  std::optional<std::string> body;      // sent on stdin
  uint64_t timeout_secs = 15;
  uint64_t cap = 262144;                // response bytes allowed; exactly the cap passes
};

// "error.network.failed" {detail}.
Message network_error(std::string_view detail);

// Passes for a URL that begins with exactly "https://".
Status require_https(std::string_view url);

// How callers take their client: `curl` in the app, a script in tests.
using CurlRunner = std::function<Result<std::string>(const CurlCall&)>;

}  // namespace tw
