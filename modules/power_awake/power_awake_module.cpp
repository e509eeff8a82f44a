#include "modules/power_awake/power_awake_module.h"

#include <chrono>

#include "modules/power_awake/power_awake_manifest.h"
#include "platform/basics/basics.h"

namespace tw {

namespace {

constexpr auto kCycle = std::chrono::seconds(5);
constexpr const char* kHoldReason = "Tidewell: keep awake";

}  // namespace

AwakeEnv system_awake_env() {
  AwakeEnv env;
  env.inhibitor = make_logind_inhibitor();
  // The process-wide probes outlive every module.
  env.probes = std::shared_ptr<ActivityProbes>(&system_probes(), [](ActivityProbes*) {});
  env.now = now_secs;
  env.wait = [](const StopSignal& signal) { return signal.wait_for(kCycle); };
  return env;
}

Json KeepAwakeStatus::to_json() const {
  Json j = Json::object();
  j["active"] = active;
  if (ended) j["ended"] = std::string(end_name(*ended));
  if (ends_at) j["ends_at"] = *ends_at;
  if (mode) {
    j["mode"] = std::string(mode_name(mode->kind));
    if (mode->kind == AwakeMode::Kind::minutes) j["minutes"] = mode->minutes;
  }
  return j;
}

const MethodTable<AwakeModule> AwakeModule::kMethods{
    {"start", &AwakeModule::start_run, Needs::nothing},
    {"stop", &AwakeModule::stop_run, Needs::nothing},
    {"status", &AwakeModule::status, Needs::nothing},
};

AwakeModule::AwakeModule() : AwakeModule(system_awake_env()) {}

AwakeModule::AwakeModule(AwakeEnv env)
    : ManifestModule(builtin_manifest(kAwakeManifest, "awake manifest is valid")), env_(std::move(env)) {}

AwakeModule::~AwakeModule() { end(); }

Status AwakeModule::start(const ModuleContext& context) {
  context_ = context;
  auto toggle = context.toggles.find("keep_display");
  keep_display_ = toggle != context.toggles.end() && toggle->second;
  return {};
}

void AwakeModule::stop() {
  end();
  context_.reset();
}

Result<Json> AwakeModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

Result<Json> AwakeModule::start_run(const AwakeMode& mode) { return begin(mode); }

Result<Json> AwakeModule::stop_run() {
  end();
  return read_status().to_json();
}

Result<Json> AwakeModule::status() { return read_status().to_json(); }

KeepAwakeStatus AwakeModule::read_status() const {
  std::lock_guard lock(cell_->mutex);
  return cell_->status;
}

void AwakeModule::end() {
  if (!run_) return;
  std::unique_ptr<Worker> run = std::move(run_);
  // The thread's own end path releases the hold, writes the status and
  // reports it; a thread that already ended by itself returns at once.
  run->stop();
}

Result<Json> AwakeModule::begin(AwakeMode mode) {
  end();
  if (!context_) return not_running(manifest_.id);

  auto taken = env_.inhibitor->hold(keep_display_, kHoldReason);
  if (!taken.ok()) return std::move(taken).error();

  uint64_t start = env_.now();
  std::optional<uint64_t> ends_at;
  if (mode.kind == AwakeMode::Kind::minutes) ends_at = minutes_end(start, mode.minutes);

  // The thread owns the hold from here; it lets go of it as its run ends.
  struct RunState {
    std::unique_ptr<PowerHold> hold;
    bool reported = false;  // the begin has been reported; guarded by the signal's lock
  };
  auto state = std::make_shared<RunState>(RunState{std::move(taken).value()});
  auto worker = std::make_unique<Worker>();
  auto started = worker->start(
      "awake", [state, env = env_, context = *context_, cell = cell_, mode, ends_at, start](const StopSignal& signal) {
        // The begin is reported before anything the thread reports.
        signal.wait_until([&] { return state->reported; });
        AwakeTimeline timeline(mode, start, ends_at, *env.probes);
        AwakeEnd reason = AwakeEnd::stopped;
        for (;;) {
          // One wait per cycle: a stop ends it at once, so the thread
          // wakes only when a cycle is due.
          if (signal.stopped() || env.wait(signal)) break;
          if (auto end = timeline.cycle(env.now())) {
            reason = *end;
            break;
          }
        }
        state->hold.reset();
        Json report;
        {
          std::lock_guard lock(cell->mutex);
          cell->status.active = false;
          cell->status.ends_at.reset();
          cell->status.ended = reason;
          report = cell->status.to_json();
        }
        context.emit_json("state", std::move(report));
      });
  if (!started.ok()) {
    state->hold.reset();
    return awake_failed(started.error());
  }
  run_ = std::move(worker);

  Json report;
  {
    std::lock_guard lock(cell_->mutex);
    cell_->status = KeepAwakeStatus{true, mode, ends_at, std::nullopt};
    report = cell_->status.to_json();
  }
  context_->emit_json("state", report);
  run_->signal().update([&] { state->reported = true; });
  return report;
}

void AwakeModule::on_toggle(const std::string& id, bool value) {
  if (id != "keep_display") return;
  keep_display_ = value;
  KeepAwakeStatus now = read_status();
  if (!now.mode || !now.active) return;
  AwakeMode mode = *now.mode;
  if (mode.kind == AwakeMode::Kind::minutes && now.ends_at) {
    uint64_t clock = env_.now();
    uint64_t remaining = *now.ends_at > clock ? *now.ends_at - clock : 0;
    uint64_t minutes = std::max<uint64_t>(1, (remaining + 59) / 60);
    mode.minutes = static_cast<uint32_t>(std::min<uint64_t>(minutes, UINT32_MAX));
  }
  // The new hold type takes effect with a fresh run; its answer goes nowhere.
  (void)begin(mode);
}

}  // namespace tw
