// "app.launch": starts the app at login.
#pragma once

#include "core/module_base.h"

namespace tw {

class LaunchModule : public RunningFlagModule {
 public:
  LaunchModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
