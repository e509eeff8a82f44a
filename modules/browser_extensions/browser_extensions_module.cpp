#include "modules/browser_extensions/browser_extensions_module.h"

#include "modules/browser_extensions/browser_extensions_manifest.h"

namespace tw {

ExtensionsModule::ExtensionsModule()
    : ManifestModule(builtin_manifest(kExtensionsManifest, "extensions manifest is valid")) {}

Status ExtensionsModule::start(const ModuleContext& context) { return {}; }

void ExtensionsModule::stop() {}

Result<Json> ExtensionsModule::call(const std::string& method, Json args) {
  return unknown_method(manifest_.id, method);
}

}  // namespace tw
