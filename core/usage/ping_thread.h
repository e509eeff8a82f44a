// The body of the thread "ping": 300 seconds after start and then hourly it
// checks whether today's (UTC) usage ping has gone out and, when the user
// allows it, sends it; in between it keeps the counts in "ping.json" every
// ten minutes. It looks at the stop flag every second.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/usage/ping_state.h"
#include "core/usage/usage_store.h"
#include "core/https_runner.h"

namespace tw {

struct PingEnvironment {
  std::filesystem::path ping_file;
  std::string endpoint = usage_endpoint();
  PingIdentity identity;
  std::function<uint64_t()> now;             // Unix seconds
  std::function<void()> sleep_one_second;
  CurlRunner http;                          // the system's client in the app; none fails every request
  UsageStore* store = &UsageStore::global();
  Entropy entropy = system_entropy;
};

enum class PingCheck {
  no_id,        // no random bytes: nothing sent, nothing saved
  done_today,   // already accepted today: saved only
  refused,      // the endpoint is not https: saved only
  failed,       // the request failed: saved, counts kept as unsent
  sent,         // accepted: sent counts taken off, last_day set, saved
};

// One daily check (the user allows the ping).
PingCheck ping_check(const PingEnvironment& env);

// Runs until `stop` is set.
void ping_thread(const std::atomic<bool>& stop, const std::atomic<bool>& daily_ping, const PingEnvironment& env);

}  // namespace tw
