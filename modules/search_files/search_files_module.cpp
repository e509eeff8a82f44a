#include "modules/search_files/search_files_module.h"

#include "modules/search_files/search_files_manifest.h"

namespace tw {

SearchModule::SearchModule() : ManifestModule(builtin_manifest(kSearchManifest, "search manifest is valid")) {}

Status SearchModule::start(const ModuleContext& context) { return {}; }

void SearchModule::stop() {}

Result<Json> SearchModule::call(const std::string& method, Json args) { return unknown_method(manifest_.id, method); }

}  // namespace tw
