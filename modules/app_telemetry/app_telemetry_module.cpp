#include "modules/app_telemetry/app_telemetry_module.h"

#include "modules/app_telemetry/app_telemetry_manifest.h"

namespace tw {

TelemetryModule::TelemetryModule()
    : ManifestModule(builtin_manifest(kTelemetryManifest, "telemetry manifest is valid")) {}

Status TelemetryModule::start(const ModuleContext& context) { return {}; }

void TelemetryModule::stop() {}

Result<Json> TelemetryModule::call(const std::string& method, Json args) {
  return unknown_method(manifest_.id, method);
}

}  // namespace tw
