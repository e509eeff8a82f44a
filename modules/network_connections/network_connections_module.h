// "network.connections": the open network connections, each with the reach
// of its remote address (this computer, the local network, the internet).
#pragma once

#include <memory>

#include "core/method_table.h"
#include "core/module_base.h"
#include "platform/net/net_system.h"

namespace tw {

class ConnectionsModule : public RunningFlagModule {
 public:
  ConnectionsModule();
  explicit ConnectionsModule(std::shared_ptr<NetSystem> net);
  Result<Json> call(const std::string& method, Json args) override;

 private:
  Result<Json> list();

  static const MethodTable<ConnectionsModule> kMethods;
  std::shared_ptr<NetSystem> net_;
};

}  // namespace tw
