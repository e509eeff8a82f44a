/*
 * Waits, saves the live counts at intervals and makes one check after each wait. ping.json is read
 * anew for each check and each save, so the loop itself carries over only the length of the wait.
 * Counts leave the store only after a successful request.
 */
#include "core/usage/ping_thread.h"

namespace tw {

namespace {

constexpr uint64_t kFirstWait = 300;
constexpr uint64_t kLaterWait = 3600;
constexpr uint64_t kSaveEvery = 600;
constexpr uint64_t kPingTimeout = 15;
constexpr uint64_t kPingCap = 262144;

void save_now(const PingEnvironment& env) {
  PingState::save(env.ping_file, PingState::load_or_new(env.ping_file, env.now(), env.entropy), *env.store);
}

}  // namespace

PingCheck ping_check(const PingEnvironment& env) {
  uint64_t now = env.now();
  PingState state = PingState::load_or_new(env.ping_file, now, env.entropy);
  if (!state.id) return PingCheck::no_id;
  uint64_t today = now / 86400;
  // Compares for equality, not order: a last_day of 120 seen on day 100, after the clock was set
  // back, still leads to a ping.
  if (state.last_day && *state.last_day == today) {
    PingState::save(env.ping_file, state, *env.store);
    return PingCheck::done_today;
  }
  UsageSnapshot snapshot = env.store->snapshot();
  // Copied before make takes the snapshot over.
  UsageCounts sent = snapshot.counts;
  Ping ping = Ping::make(*state.id, state.since.value_or(now), now, std::move(snapshot), env.identity);
  if (!require_https(env.endpoint).ok()) {
    PingState::save(env.ping_file, state, *env.store);
    return PingCheck::refused;
  }
  CurlCall call{{"--header", "Content-Type: application/json", "--data-binary", "@-", env.endpoint},
                ping.to_text(),
                kPingTimeout,
                kPingCap};
  if (!env.http || !env.http(call).ok()) {
    PingState::save(env.ping_file, state, *env.store);
    return PingCheck::failed;
  }
  // Subtracts rather than clears, so counts added during the request stay. It must come before the
  // save, which writes the store's counts as unsent.
  env.store->subtract_sent(sent);
  state.last_day = today;
  PingState::save(env.ping_file, state, *env.store);
  return PingCheck::sent;
}

void ping_thread(const std::atomic<bool>& stop, const std::atomic<bool>& daily_ping, const PingEnvironment& env) {
  uint64_t wait = kFirstWait;
  while (true) {
    for (uint64_t step = 1; step <= wait; ++step) {
      if (stop.load()) return;
      env.sleep_one_second();
      // The first, short wait never saves: a save comes every ten minutes of
      // the hourly waits.
      if (step % kSaveEvery == 0 && daily_ping.load()) save_now(env);
    }
    wait = kLaterWait;
    if (!daily_ping.load()) continue;
    ping_check(env);
  }
}

}  // namespace tw
