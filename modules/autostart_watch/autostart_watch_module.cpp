/*
 * Runs the scans on a worker thread and sends what they find as "new" events, while pending and
 * acknowledge work directly on the state file. The thread gets copies of the dependencies, timing
 * and context, and shares the lock and the toggle through pointers, so it touches no member of the
 * module. start first ends an earlier worker, so one module never has two.
 */
#include "modules/autostart_watch/autostart_watch_module.h"

#include "modules/autostart_watch/autostart_watch_manifest.h"

namespace tw {

namespace {

Json items_json(const std::vector<NewItem>& items) {
  Json out = Json::array();
  for (const NewItem& item : items) out.push_back(new_item_json(item));
  return out;
}

}  // namespace

const MethodTable<StartwatchModule> StartwatchModule::kMethods{
    {"pending", &StartwatchModule::pending, Needs::nothing},
    {"acknowledge", &StartwatchModule::acknowledge, Needs::nothing},
};

StartwatchModule::StartwatchModule() : StartwatchModule(system_startwatch_deps()) {}

StartwatchModule::StartwatchModule(StartwatchDeps deps, StartwatchTiming timing)
    : ManifestModule(builtin_manifest(kStartwatchManifest, "startwatch manifest is valid")),
      deps_(std::move(deps)),
      timing_(timing) {}

StartwatchModule::~StartwatchModule() { stop(); }

Status StartwatchModule::start(const ModuleContext& context) {
  stop();
  auto found = context.toggles.find("pet_alert");
  // A toggle missing from the context counts as off, whatever default the manifest gives.
  pet_alert_->store(found != context.toggles.end() && found->second);
  ModuleContext kept;
  kept.id = context.id;
  kept.events = context.events;
  kept.language = context.language;
  auto worker = std::make_unique<Worker>();
  auto started = worker->start(
      "startup-watch", [deps = deps_, timing = timing_, lock = watch_lock_, pet_alert = pet_alert_,
                        ctx = kept](const StopSignal& signal) {
        // A true answer means that a stop was asked for, which ends the thread without a scan.
        if (signal.wait_for(timing.first_scan)) return;
        for (;;) {
          std::vector<NewItem> found;
          {
            // The lock covers the scan only and is released before the event is sent, so a sink
            // that calls acknowledge does not block on it.
            std::lock_guard hold(*lock);
            found = run_startwatch_scan(deps, ctx.current_language());
          }
          if (!found.empty())
            ctx.emit_json("new", Json{{"items", items_json(found)}, {"pet_alert", pet_alert->load()}});
          if (signal.wait_for(timing.between_scans)) return;
        }
      });
  // Neither context_ nor worker_ is set yet, so after a failure the module still counts as
  // stopped.
  if (!started.ok()) return Message("error.startwatch.thread").with("detail", started.error());
  context_ = std::move(kept);
  worker_ = std::move(worker);
  return {};
}

void StartwatchModule::stop() {
  if (!worker_) return;
  std::unique_ptr<Worker> worker = std::move(worker_);
  worker->stop();
  context_.reset();
}

void StartwatchModule::on_toggle(const std::string& id, bool value) {
  if (id == "pet_alert" && worker_) pet_alert_->store(value);
}

Result<Json> StartwatchModule::call(const std::string& method, Json args) {
  return kMethods.call(*this, method, args);
}

Result<Json> StartwatchModule::pending() {
  // The file is only ever replaced whole, so it is read without the lock.
  return items_json(load_startwatch_state(deps_.state_file).pending);
}

Result<Json> StartwatchModule::acknowledge() {
  auto clear = [&] {
    StartwatchState state = load_startwatch_state(deps_.state_file);
    state.pending.clear();
    save_startwatch_state(deps_.state_file, state);
  };
  if (!worker_) {
    clear();
    return Json::array();
  }
  // Without the lock, a scan that had loaded the file earlier could save the cleared entries back.
  std::lock_guard hold(*watch_lock_);
  clear();
  context_->emit_json("acknowledged", Json::object());
  return Json::array();
}

}  // namespace tw
