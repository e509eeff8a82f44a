#include "modules/autostart_items/autostart_items_module.h"

#include "modules/autostart_items/autostart_items_manifest.h"

namespace tw {

AutostartModule::AutostartModule()
    : ManifestModule(builtin_manifest(kAutostartManifest, "autostart manifest is valid")) {}

Status AutostartModule::start(const ModuleContext& context) { return {}; }

void AutostartModule::stop() {}

Result<Json> AutostartModule::call(const std::string& method, Json args) {
  return unknown_method(manifest_.id, method);
}

}  // namespace tw
