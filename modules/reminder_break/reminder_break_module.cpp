#include "modules/reminder_break/reminder_break_module.h"

#include <time.h>

#include <chrono>
#include <utility>

#include "core/usage/usage_store.h"
#include "modules/reminder_break/reminder_break_manifest.h"
#include "platform/focus/focus_mode.h"

namespace tw {

namespace {

constexpr auto kTick = std::chrono::seconds(5);

}  // namespace

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

ReminderEnv system_reminder_env() {
  ReminderEnv env;
  // The process-wide probes outlive every module.
  env.probes = std::shared_ptr<ActivityProbes>(&system_probes(), [](ActivityProbes*) {});
  std::shared_ptr<FocusModeSource> focus = make_desktop_focus_mode();
  env.focus_mode = [focus] { return focus->focus_mode(); };
  env.now = monotonic_seconds;
  env.wait = [](const StopSignal& signal) { return signal.wait_for(kTick); };
  return env;
}

// The phase and the choices, shared by the methods and the thread of one
// start. Each step decides under the phase lock and emits after letting go
// of it; the emit lock, taken before the phase lock is released, keeps the
// events of successive steps in the order the steps were taken.
class ReminderModule::Core {
 public:
  Core(ModuleContext context, ReminderEnv env) : context_(std::move(context)), env_(std::move(env)) {
    choices_ = ReminderChoices(context_.choices.begin(), context_.choices.end());
  }

  ReminderSettings settings() const {
    std::lock_guard lock(choices_mutex_);
    return reminder_settings(choices_);
  }

  void set_choice(const std::string& id, const std::string& value) {
    std::lock_guard lock(choices_mutex_);
    choices_[id] = value;
  }

  QuietFlags quiet() const {
    QuietFlags q;
    if (env_.probes) {
      q.full_screen = env_.probes->fullscreen_front_window().has_value();
      q.mirrored = env_.probes->any_display_mirrored();
    }
    q.focus_mode = env_.focus_mode && env_.focus_mode();
    return q;
  }

  ReminderSensors sensors() const {
    ReminderSensors s;
    s.idle_seconds = [this]() -> std::optional<double> {
      return env_.probes ? env_.probes->idle_seconds() : std::nullopt;
    };
    s.quiet = [this] { return quiet(); };
    return s;
  }

  template <class F>
  void step(F decide) {
    ReminderSettings s = settings();
    std::unique_lock phase(phase_mutex_);
    ReminderOutput out = decide(machine_, s);
    std::lock_guard order(emit_mutex_);
    phase.unlock();
    for (const std::string& key : out.counts) usage_count(key);
    for (ReminderEmit& e : out.events) context_.emit_json(std::move(e.name), std::move(e.payload));
  }

  // With "idle_seen": false where this desktop does not tell us when the
  // user is away, so the page can say that time away counts as sitting.
  Json status() const {
    bool idle_seen = env_.probes && env_.probes->idle_seen();
    std::lock_guard phase(phase_mutex_);
    Json j = machine_.status(settings());
    j["idle_seen"] = idle_seen;
    return j;
  }

  void tick(double gap) {
    ReminderSensors s = sensors();
    step([&](ReminderMachine& m, const ReminderSettings& settings) { return m.tick(gap, settings, s); });
  }

 private:
  const ModuleContext context_;
  const ReminderEnv env_;
  mutable std::mutex choices_mutex_;
  ReminderChoices choices_;
  mutable std::mutex phase_mutex_;
  ReminderMachine machine_;
  std::mutex emit_mutex_;
};

const MethodTable<ReminderModule> ReminderModule::kMethods{
    {"status", &ReminderModule::status},
    {"finish", &ReminderModule::finish},
    {"preview", &ReminderModule::preview},
    {"start_focus", &ReminderModule::start_focus},
    {"stop_focus", &ReminderModule::stop_focus},
};

ReminderModule::ReminderModule() : ReminderModule(system_reminder_env()) {}

ReminderModule::ReminderModule(ReminderEnv env)
    : ManifestModule(builtin_manifest(kReminderManifest, "reminder manifest is valid")), env_(std::move(env)) {}

ReminderModule::~ReminderModule() { stop(); }

Status ReminderModule::start(const ModuleContext& context) {
  // A second start replaces the first run, which ends as a stop does.
  stop();
  auto core = std::make_shared<Core>(context, env_);
  auto worker = std::make_unique<Worker>();
  auto started = worker->start("break-reminder", [core, env = env_](const StopSignal& signal) {
    double previous = env.now();
    while (!signal.stopped()) {
      if (env.wait(signal)) break;
      double now = env.now();
      // A clock that went back counts as no time at all.
      double gap = now > previous ? now - previous : 0;
      previous = now;
      core->tick(gap);
    }
  });
  if (!started.ok()) return Message("error.reminder.thread").with("detail", started.error());
  core_ = std::move(core);
  worker_ = std::move(worker);
  return {};
}

void ReminderModule::stop() {
  if (!core_) return;
  // The thread is joined first: a tick under way finishes and emits before
  // the session or break it leaves is closed below, and nothing comes after.
  worker_->stop();
  worker_.reset();
  std::shared_ptr<Core> core = std::move(core_);
  core->step([](ReminderMachine& m, const ReminderSettings&) { return m.leave(); });
}

void ReminderModule::on_choice(const std::string& id, const std::string& value) {
  if (core_) core_->set_choice(id, value);
}

Result<Json> ReminderModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

Result<Json> ReminderModule::status() { return core_->status(); }

Result<Json> ReminderModule::finish(const FinishArgs& args) {
  core_->step([&](ReminderMachine& m, const ReminderSettings& s) { return m.finish(args.outcome, s); });
  return Json::object();
}

Result<Json> ReminderModule::preview() {
  QuietFlags quiet = core_->quiet();
  core_->step([&](ReminderMachine& m, const ReminderSettings& s) { return m.preview(s, quiet); });
  return Json::object();
}

Result<Json> ReminderModule::start_focus() {
  core_->step([](ReminderMachine& m, const ReminderSettings& s) { return m.start_focus(s); });
  return Json::object();
}

Result<Json> ReminderModule::stop_focus() {
  core_->step([](ReminderMachine& m, const ReminderSettings&) { return m.stop_focus(); });
  return Json::object();
}

}  // namespace tw
