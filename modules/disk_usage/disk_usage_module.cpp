#include "modules/disk_usage/disk_usage_module.h"

#include "modules/disk_usage/disk_usage_manifest.h"
#include "platform/basics/basics.h"

namespace tw {

DiskUsageModule::DiskUsageModule()
    : ManifestModule(builtin_manifest(kDiskUsageManifest, "disk.usage manifest is valid")), data_dir_(data_dir()) {}

Status DiskUsageModule::start(const ModuleContext& context) { return {}; }

void DiskUsageModule::stop() {}

Result<Json> DiskUsageModule::call(const std::string& method, Json args) {
  return unknown_method(manifest_.id, method);
}

}  // namespace tw
