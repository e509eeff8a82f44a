#include "modules/app_update/app_update_module.h"

#include <chrono>

#include "core/log.h"
#include "core/version.h"
#include "modules/app_update/app_update_manifest.h"
#include "modules/app_update/update_state.h"
#include "platform/basics/basics.h"
#include "platform/https/https.h"

namespace tw {

namespace {

// The path pieces of the release document's address.
constexpr const char* kPlatform = "macos";
constexpr const char* kProcessor = "x86_64";

Message thread_error(std::string_view detail) { return Message("error.update.thread").with("detail", detail); }

}  // namespace

UpdateEnv system_update_env() {
  UpdateEnv env;
  env.fetch = http_get;
  env.now = now_secs;
  env.state_file = [] { return data_file(kUpdateStateFile); };
  env.endpoint = TIDEWELL_UPDATE_ENDPOINT;
  env.site_root = TIDEWELL_SITE_ROOT;
  env.wait_cycle = [](const StopSignal& signal) { return signal.wait_for(std::chrono::minutes(30)); };
  return env;
}

std::string release_address(const UpdateEnv& env) {
  return env.endpoint + "/" + kAppChannel + "/" + kPlatform + "-" + kProcessor + ".json";
}

Result<std::optional<Release>> fetch_release(const UpdateEnv& env) {
  std::string body = TW_TRY(env.fetch(release_address(env), kReleaseTimeoutSecs, kReleaseCap));
  Release release = TW_TRY(parse_release(body, env.site_root));
  if (!is_newer_version(release.version, kAppVersion)) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

const MethodTable<UpdateModule> UpdateModule::kMethods{
    {"status", &UpdateModule::status},
    {"check_now", &UpdateModule::check_now},
};

UpdateModule::UpdateModule() : UpdateModule(system_update_env()) {}

UpdateModule::UpdateModule(UpdateEnv env)
    : ManifestModule(builtin_manifest(kUpdateManifest, "update manifest is valid")), env_(std::move(env)) {}

UpdateModule::~UpdateModule() { stop(); }

Status UpdateModule::start(const ModuleContext& context) {
  if (worker_) return {};
  auto shared = std::make_shared<Shared>();
  shared->context = context;
  shared->env = env_;
  auto toggle = context.toggles.find("auto_check");
  shared->auto_check = toggle != context.toggles.end() && toggle->second;
  // A release kept from an earlier run counts only while it is still newer
  // than this app (the user may have installed it since).
  UpdateState stored = read_update_state(env_.state_file());
  if (stored.latest && is_newer_version(stored.latest->version, kAppVersion)) shared->cache = stored.latest;

  auto worker = std::make_unique<Worker>();
  auto started = worker->start("update", [shared](const StopSignal& signal) { update_thread(signal, shared); });
  if (!started.ok()) return thread_error(started.error());
  shared_ = std::move(shared);
  worker_ = std::move(worker);
  return {};
}

void UpdateModule::stop() {
  if (!worker_) return;
  // Check threads still under way finish on their own.
  worker_->stop();
  worker_.reset();
  shared_.reset();
}

void UpdateModule::on_toggle(const std::string& id, bool value) {
  if (id == "auto_check" && shared_) shared_->auto_check = value;
}

Result<Json> UpdateModule::call(const std::string& method, Json args) {
  if (!running()) return not_running(manifest_.id);
  return kMethods.call(*this, method, args);
}

Result<Json> UpdateModule::status() {
  std::lock_guard lock(shared_->cache_mutex);
  return Json{{"version", kAppVersion},
              {"channel", kAppChannel},
              {"latest", shared_->cache ? shared_->cache->to_json() : Json(nullptr)}};
}

Result<Json> UpdateModule::check_now() {
  // Not waited for: a check ends within its time-out and reports through
  // its own copies of the module's id, sink and cache, also after a stop.
  auto thread = spawn_named("update-check", [shared = shared_] { check_now_thread(shared); });
  if (!thread.ok()) return thread_error(thread.error());
  thread->detach();
  return Json::object();
}

void UpdateModule::update_thread(const StopSignal& signal, const std::shared_ptr<Shared>& shared) {
  {
    std::lock_guard lock(shared->cache_mutex);
    if (shared->cache) shared->context.emit_json("available", shared->cache->to_json());
  }
  if (signal.stopped()) return;
  do {
    update_cycle(*shared);
  } while (!signal.stopped() && !shared->env.wait_cycle(signal));
}

void UpdateModule::update_cycle(Shared& shared) {
  const UpdateEnv& env = shared.env;
  auto path = env.state_file();
  UpdateState stored = read_update_state(path);
  uint64_t now = env.now();
  // A last check in the future (the clock was set back) waits until the
  // clock has passed it by a day.
  uint64_t elapsed = now > stored.last_check ? now - stored.last_check : 0;
  if (!shared.auto_check || elapsed < kCheckEverySecs) return;
  auto found = fetch_release(env);
  // A failed automatic check is tried again next cycle, without a word.
  if (!found.ok()) return;
  write_update_state(path, UpdateState{env.now(), *found});
  {
    std::lock_guard lock(shared.cache_mutex);
    shared.cache = *found;
  }
  if (*found) shared.context.emit_json("available", (*found)->to_json());
}

void UpdateModule::check_now_thread(const std::shared_ptr<Shared>& shared) {
  auto found = fetch_release(shared->env);
  if (!found.ok()) {
    // The page names the failure in words; the client's own text is kept here.
    log_line("update", "the check failed: " + found.error().text());
    shared->context.emit_json("result", Json{{"state", "failed"}, {"error", found.error().to_json()}});
    return;
  }
  if (!*found) {
    shared->context.emit_json("result", Json{{"state", "up_to_date"}, {"version", kAppVersion}});
    return;
  }
  const Release& release = **found;
  {
    std::lock_guard lock(shared->cache_mutex);
    shared->cache = release;
  }
  shared->context.emit_json("available", release.to_json());
  shared->context.emit_json("result", Json{{"state", "available"}, {"release", release.to_json()}});
}

}  // namespace tw
