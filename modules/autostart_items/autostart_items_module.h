// "autostart.items": the list of startup items with each program's signature.
#pragma once

#include "core/module_base.h"

namespace tw {

class AutostartModule : public ManifestModule {
 public:
  AutostartModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
