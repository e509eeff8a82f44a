// "disk.usage": a scan of a volume or folder into a size tree, large files, duplicates and snapshots.
#pragma once

#include <filesystem>

#include "core/module_base.h"

namespace tw {

class DiskUsageModule : public ManifestModule {
 public:
  DiskUsageModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace tw
