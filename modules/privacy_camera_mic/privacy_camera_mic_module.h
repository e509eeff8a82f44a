// "privacy.camera_mic": which applications use the camera or the microphone,
// and a history of it. While running, thread "camera-mic" looks every two
// seconds and emits "state" when a session opens, closes or gains an app;
// the module holds a watch of the probes meanwhile, so the sound server is
// asked again only when it reports a change.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/method_table.h"
#include "core/module_base.h"
#include "core/thread.h"
#include "modules/privacy_camera_mic/camera_mic_monitor.h"

namespace tw {

struct AvmonitorDeps {
  std::shared_ptr<const CaptureProbes> probes;
  CameraMicMonitor::Clock clock;
  std::filesystem::path data_dir;
  std::chrono::nanoseconds period = std::chrono::seconds(2);
};

class AvmonitorModule : public ManifestModule {
 public:
  AvmonitorModule();
  explicit AvmonitorModule(AvmonitorDeps deps);
  ~AvmonitorModule() override;

  Status start(const ModuleContext& context) override;
  // Stops and joins the thread first, so no cycle reports after the
  // module's last "state" ({"camera": null, "microphone": null}).
  void stop() override;
  void on_toggle(const std::string& id, bool value) override;
  Result<Json> call(const std::string& method, Json args) override;
  bool running() const { return monitor_ != nullptr; }

 private:
  Result<Json> status();
  Result<Json> clear_history();

  static const MethodTable<AvmonitorModule> kMethods;
  AvmonitorDeps deps_;
  std::shared_ptr<CameraMicMonitor> monitor_;
  std::optional<ModuleContext> context_;
  std::unique_ptr<CaptureWatch> watch_;
  Worker worker_;
};

}  // namespace tw
