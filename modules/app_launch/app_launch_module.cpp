#include "modules/app_launch/app_launch_module.h"

#include "modules/app_launch/app_launch_manifest.h"

namespace tw {

LaunchModule::LaunchModule() : RunningFlagModule(builtin_manifest(kLaunchManifest, "launch manifest is valid")) {}

Status LaunchModule::start(const ModuleContext& context) { return RunningFlagModule::start(context); }

void LaunchModule::stop() { RunningFlagModule::stop(); }

Result<Json> LaunchModule::call(const std::string& method, Json args) { return unknown_method(manifest_.id, method); }

}  // namespace tw
