// "app.telemetry": a daily usage ping, off by default.
#pragma once

#include "core/module_base.h"

namespace tw {

class TelemetryModule : public ManifestModule {
 public:
  TelemetryModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
