#include "modules/privacy_camera_mic/privacy_camera_mic_module.h"

#include "modules/privacy_camera_mic/privacy_camera_mic_manifest.h"
#include "platform/basics/basics.h"

namespace tw {

AvmonitorModule::AvmonitorModule()
    : ManifestModule(builtin_manifest(kAvmonitorManifest, "camera/mic manifest is valid")), data_dir_(data_dir()) {}

Status AvmonitorModule::start(const ModuleContext& context) { return {}; }

void AvmonitorModule::stop() {}

Result<Json> AvmonitorModule::call(const std::string& method, Json args) {
  return unknown_method(manifest_.id, method);
}

}  // namespace tw
