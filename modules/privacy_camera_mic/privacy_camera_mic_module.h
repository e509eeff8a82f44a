// "privacy.camera_mic": which applications use the camera or the microphone, and a history of it.
#pragma once

#include <filesystem>

#include "core/module_base.h"

namespace tw {

class AvmonitorModule : public ManifestModule {
 public:
  AvmonitorModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace tw
