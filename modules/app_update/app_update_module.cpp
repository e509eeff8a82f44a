#include "modules/app_update/app_update_module.h"

#include "modules/app_update/app_update_manifest.h"

namespace tw {

UpdateModule::UpdateModule() : ManifestModule(builtin_manifest(kUpdateManifest, "update manifest is valid")) {}

Status UpdateModule::start(const ModuleContext& context) { return {}; }

void UpdateModule::stop() {}

Result<Json> UpdateModule::call(const std::string& method, Json args) { return unknown_method(manifest_.id, method); }

}  // namespace tw
