#include "modules/autostart_watch/autostart_watch_module.h"

#include "modules/autostart_watch/autostart_watch_manifest.h"

namespace tw {

StartwatchModule::StartwatchModule()
    : ManifestModule(builtin_manifest(kStartwatchManifest, "startwatch manifest is valid")) {}

Status StartwatchModule::start(const ModuleContext& context) { return {}; }

void StartwatchModule::stop() {}

Result<Json> StartwatchModule::call(const std::string& method, Json args) {
  return unknown_method(manifest_.id, method);
}

}  // namespace tw
