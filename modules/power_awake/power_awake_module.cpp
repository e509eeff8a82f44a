#include "modules/power_awake/power_awake_module.h"

#include "modules/power_awake/power_awake_manifest.h"

namespace tw {

AwakeModule::AwakeModule() : ManifestModule(builtin_manifest(kAwakeManifest, "awake manifest is valid")) {}

Status AwakeModule::start(const ModuleContext& context) { return {}; }

void AwakeModule::stop() {}

Result<Json> AwakeModule::call(const std::string& method, Json args) { return unknown_method(manifest_.id, method); }

}  // namespace tw
