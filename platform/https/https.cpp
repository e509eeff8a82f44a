#include "platform/https/https.h"

#include <chrono>

#include "platform/process/process.h"

namespace tw {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// curl stops itself at --max-time; this only catches a curl that does not.
constexpr std::chrono::seconds kBackstopGrace{10};

}  // namespace

std::vector<std::string> curl_arguments(const CurlCall& call) {
  std::vector<std::string> args = {
      "-q",  // first, so that no configuration file of the user is read
      "--silent",
      "--show-error",
      "--fail",
      "--proto",
      "=https",
      "--tlsv1.2",
      "--max-time",
      std::to_string(call.timeout_secs),
      "--max-filesize",
      std::to_string(call.cap),
      "--user-agent",
      "Tidewell",
  };
  args.insert(args.end(), call.extra_args.begin(), call.extra_args.end());
  return args;
}

Result<std::string> curl_with(const std::string& program, const CurlCall& call) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = curl_arguments(call);
  spec.input = call.body;
  // curl's --max-filesize does not hold for a body of unknown length, so the
  // cap is also enforced here: the read stops one byte past it.
  spec.output_cap = call.cap;
  auto limit = std::chrono::seconds(std::min<uint64_t>(call.timeout_secs, 1u << 30)) + kBackstopGrace;
  spec.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);

  auto run = run_process(spec);
  if (!run.ok()) {
    const auto& e = run.error();
    switch (e.kind) {
      case ProcessError::Kind::too_large:
        return network_error("response too large");
      case ProcessError::Kind::timed_out:
        return network_error("timed out");
      default:
        return network_error(e.detail);
    }
  }
  if (!run->exit.success()) {
    std::string message = lossy_utf8(trim(run->err));
    if (message.empty()) {
      message = run->exit.signalled ? "curl ended by signal " + std::to_string(run->exit.code)
                                    : "curl exited with status " + std::to_string(run->exit.code);
    }
    return network_error(message);
  }
  return std::move(run->out);
}

Result<std::string> curl(const CurlCall& call) { return curl_with(kCurlProgram, call); }

Result<std::string> http_get(const std::string& url, uint64_t timeout_secs, uint64_t cap) {
  TW_TRY(require_https(url));
  return curl(CurlCall{{url}, std::nullopt, timeout_secs, cap});
}

}  // namespace tw
