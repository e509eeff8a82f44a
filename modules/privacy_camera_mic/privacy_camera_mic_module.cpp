/*
 * Connects the camera and microphone monitor to the module's life cycle. start builds a monitor,
 * loads its history and runs its cycle on the worker thread; toggles and calls then reach the same
 * monitor from outside that thread. A set monitor_ marks the module as started, which makes a
 * second start or stop do nothing.
 */
#include "modules/privacy_camera_mic/privacy_camera_mic_module.h"

#include "modules/privacy_camera_mic/privacy_camera_mic_manifest.h"
#include "platform/basics/basics.h"

namespace tw {

const MethodTable<AvmonitorModule> AvmonitorModule::kMethods{
    {"status", &AvmonitorModule::status},
    {"clear_history", &AvmonitorModule::clear_history},
};

AvmonitorModule::AvmonitorModule() : AvmonitorModule(AvmonitorDeps{system_capture_probes(), unix_seconds_now, data_dir()}) {}

AvmonitorModule::AvmonitorModule(AvmonitorDeps deps)
    : ManifestModule(builtin_manifest(kAvmonitorManifest, "camera/mic manifest is valid")), deps_(std::move(deps)) {}

AvmonitorModule::~AvmonitorModule() { worker_.stop(); }

Status AvmonitorModule::start(const ModuleContext& context) {
  if (monitor_) return {};
  // A toggle missing from the context counts as off.
  auto toggle = [&](const char* id) {
    auto it = context.toggles.find(id);
    return it != context.toggles.end() && it->second;
  };
  // The emit callback outlives this call, so it captures a copy of the context and not the
  // reference.
  ModuleContext ctx = context;
  auto monitor = std::make_shared<CameraMicMonitor>(
      deps_.probes, deps_.clock, deps_.data_dir / "camera_mic_history.json",
      [ctx](Json payload) { ctx.emit_json("state", std::move(payload)); }, toggle("history"), toggle("pet_alert"));
  monitor->load_history();
  auto watch = deps_.probes->watch();
  // The callback shares ownership of the monitor and never reads monitor_. The members are set
  // only once the thread has started, so after a failure the module still counts as stopped and
  // start can be tried again.
  auto started = start_periodic(worker_, "camera-mic", deps_.period, [monitor] { monitor->cycle(); });
  if (!started.ok()) return Message("error.avmonitor.thread").with("detail", started.error());
  watch_ = std::move(watch);
  monitor_ = std::move(monitor);
  context_ = std::move(ctx);
  return {};
}

void AvmonitorModule::stop() {
  if (!monitor_) return;
  // The worker goes first: a cycle still running could report an open session after the closing
  // event below.
  worker_.stop();
  watch_.reset();
  // Open sessions end here unrecorded; the next start begins afresh.
  context_->emit_json("state", Json{{"camera", nullptr}, {"microphone", nullptr}});
  monitor_.reset();
  context_.reset();
}

void AvmonitorModule::on_toggle(const std::string& id, bool value) {
  // Nothing is lost by ignoring a toggle here, since start reads the values from its context.
  if (!monitor_) return;
  if (id == "pet_alert") monitor_->set_pet_alert(value);
  if (id == "history") monitor_->set_history(value);
}

Result<Json> AvmonitorModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

Result<Json> AvmonitorModule::status() {
  // Looks at the devices afresh, while "now" shows the sessions as of the last cycle. A camera
  // just switched on can be in use under "devices" and still be null under "now".
  CaptureLook look = monitor_->probes().look();
  Json devices = Json::array();
  for (const auto& d : look.devices) {
    devices.push_back(Json{{"in_use", d.in_use}, {"kind", device_kind_name(d.kind)}, {"name", d.name}});
  }
  // A kind that could not be looked at is named with the reason, so that no
  // "not in use" stands for "cannot tell".
  auto unseen = [](const std::optional<std::string>& reason) { return reason ? Json(*reason) : Json(nullptr); };
  Json cannot_see{{"camera", unseen(look.camera_unseen)}, {"microphone", unseen(look.microphone_unseen)}};
  Json history = monitor_->history_json();
  return Json{{"cannot_see", std::move(cannot_see)},
              {"devices", std::move(devices)},
              {"history", std::move(history)},
              {"now", monitor_->state_payload()}};
}

Result<Json> AvmonitorModule::clear_history() {
  monitor_->clear_history();
  return Json::object();
}

}  // namespace tw
