// "network.connections": the open network connections.
#pragma once

#include "core/module_base.h"

namespace tw {

class ConnectionsModule : public RunningFlagModule {
 public:
  ConnectionsModule();
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
