// The one HTTPS client: the system's curl run as a child process with a fixed,
// locked-down command line (no configuration file, HTTPS only, TLS 1.2 or
// newer, no redirects), an optional request body on its stdin and the whole
// response read from its stdout. Every failure is "error.network.failed"
// {detail}. A call blocks until curl ends; the time-out bounds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/https_runner.h"
#include "core/result.h"

namespace tw {

inline constexpr const char* kCurlProgram = "/usr/bin/curl";

// curl's full argument list for a call (without the program itself).
std::vector<std::string> curl_arguments(const CurlCall& call);

// Runs curl; the response body or the error.
Result<std::string> curl(const CurlCall& call);
// The same with another program in place of /usr/bin/curl.
Result<std::string> curl_with(const std::string& program, const CurlCall& call);

// require_https, then curl with the URL alone.
Result<std::string> http_get(const std::string& url, uint64_t timeout_secs, uint64_t cap);

}  // namespace tw
