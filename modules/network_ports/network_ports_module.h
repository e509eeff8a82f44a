// "network.ports": which processes listen on which ports, with a way to end one.
#pragma once

#include "core/module_base.h"

namespace tw {

class PortsModule : public RunningFlagModule {
 public:
  PortsModule();
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
