// The one HTTPS client: the system's curl run as a child process with a fixed,
// locked-down command line (no configuration file, HTTPS only, TLS 1.2 or
// newer, no redirects), an optional request body on its stdin and the whole
// response read from its stdout. Every failure is "error.network.failed"
// {detail}. A call blocks until curl ends; the time-out bounds it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw {

inline constexpr const char* kCurlProgram = "/usr/bin/curl";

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

// curl's full argument list for a call (without the program itself).
std::vector<std::string> curl_arguments(const CurlCall& call);

// Runs curl; the response body or the error.
Result<std::string> curl(const CurlCall& call);
// The same with another program in place of /usr/bin/curl.
Result<std::string> curl_with(const std::string& program, const CurlCall& call);

// require_https, then curl with the URL alone.
Result<std::string> http_get(const std::string& url, uint64_t timeout_secs, uint64_t cap);

// How callers that tests drive take their client: `curl` in the app, a
// script in tests.
using CurlRunner = std::function<Result<std::string>(const CurlCall&)>;

}  // namespace tw
