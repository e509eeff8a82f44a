// "power.awake": keeps the computer awake.
#pragma once

#include "core/module_base.h"

namespace tw {

class AwakeModule : public ManifestModule {
 public:
  AwakeModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
