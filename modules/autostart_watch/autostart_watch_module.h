// "autostart.watch": a watch that reports startup items that appeared since last acknowledged.
#pragma once

#include "core/module_base.h"

namespace tw {

class StartwatchModule : public ManifestModule {
 public:
  StartwatchModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
