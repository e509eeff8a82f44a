#include "modules/app_telemetry/app_telemetry_module.h"

#include <chrono>

#include "core/thread.h"
#include "core/version.h"
#include "modules/app_telemetry/app_telemetry_manifest.h"
#include "platform/basics/basics.h"
#include "platform/https/https.h"

namespace tw {

namespace {

// The ping names the build as the About page shows it.
PingEnvironment system_environment() {
  PingEnvironment env;
  env.ping_file = data_file(kPingFile);
  env.identity = PingIdentity{kAppVersion, kAppChannel, os_version()};
  env.now = now_secs;
  env.http = curl;
  return env;
}

Result<std::thread, std::string> spawn_ping(std::function<void()> body) {
  return spawn_named("ping", std::move(body));
}

}  // namespace

TelemetryModule::TelemetryModule() : TelemetryModule(system_environment()) {}

TelemetryModule::TelemetryModule(PingEnvironment env, ThreadStarter start_thread)
    : ManifestModule(builtin_manifest(kTelemetryManifest, "telemetry manifest is valid")),
      env_(std::move(env)),
      start_thread_(start_thread ? std::move(start_thread) : ThreadStarter(spawn_ping)) {}

TelemetryModule::~TelemetryModule() { stop(); }

Status TelemetryModule::start(const ModuleContext& context) {
  if (worker_) return {};
  auto toggle = context.toggles.find("daily_ping");
  bool daily_ping = toggle != context.toggles.end() && toggle->second;
  if (daily_ping) env_.store->set_enabled(true, env_.ping_file);

  PingWorker worker{std::make_shared<std::atomic<bool>>(daily_ping), std::make_shared<std::atomic<bool>>(false),
                    std::make_shared<StopSignal>(), {}};
  PingEnvironment env = env_;
  // A stop ends the thread's one-second sleep at once rather than within a second.
  if (!env.sleep_one_second) {
    env.sleep_one_second = [signal = worker.signal] { signal->wait_for(std::chrono::seconds(1)); };
  }
  auto thread = start_thread_([env = std::move(env), stop = worker.stop, daily = worker.daily_ping] {
    ping_thread(*stop, *daily, env);
  });
  if (!thread.ok()) return Message("error.telemetry.thread").with("detail", thread.error());
  worker.thread = std::move(*thread);
  worker_ = std::move(worker);
  return {};
}

void TelemetryModule::stop() {
  if (!worker_) return;
  PingWorker worker = std::move(*worker_);
  worker_.reset();
  worker.stop->store(true);
  worker.signal->request_stop();
  // A panic of the thread ended only the thread; it is not ours to repeat.
  if (worker.thread.joinable()) worker.thread.join();
  if (worker.daily_ping->load()) {
    // This run's counts survive the restart as the unsent counts.
    PingState::save(env_.ping_file, PingState::load_or_new(env_.ping_file, env_.now(), env_.entropy), *env_.store);
  }
}

void TelemetryModule::on_toggle(const std::string& id, bool value) {
  if (id != "daily_ping" || !worker_) return;
  worker_->daily_ping->store(value);
  env_.store->set_enabled(value, env_.ping_file);
}

// The preview answers while the module is stopped too: the user looks
// before switching the ping on.
const MethodTable<TelemetryModule> TelemetryModule::kMethods{
    {"preview", &TelemetryModule::preview, Needs::nothing},
};

Result<Json> TelemetryModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

Result<Json> TelemetryModule::preview() {
  PingState stored = PingState::read(env_.ping_file);
  uint64_t now = env_.now();
  UsageSnapshot snapshot = env_.store->snapshot();
  // Counts kept from an earlier run that have not come back yet; a live
  // count keeps its live value.
  for (const auto& [key, count] : stored.unsent) snapshot.counts.emplace(key, count);
  Ping ping = Ping::make(stored.id.value_or(kPlaceholderPingId), stored.since.value_or(now), now, std::move(snapshot),
                         env_.identity);
  // Json sorts the members: "body" before "endpoint", and the body's own.
  return Json{{"body", Json(ping.to_json())}, {"endpoint", env_.endpoint}};
}

}  // namespace tw
