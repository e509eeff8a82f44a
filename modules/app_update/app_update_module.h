// "app.update": a daily check for a newer version.
#pragma once

#include "core/module_base.h"

namespace tw {

class UpdateModule : public ManifestModule {
 public:
  UpdateModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
