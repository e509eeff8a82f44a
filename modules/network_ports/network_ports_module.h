// "network.ports": which processes listen on which ports, which of those
// other machines can reach, and a way to end one of the user's own.
#pragma once

#include <memory>

#include "core/method_table.h"
#include "core/module_base.h"
#include "modules/network_ports/ports_args.h"
#include "platform/net/net_system.h"

namespace tw {

class PortsModule : public RunningFlagModule {
 public:
  PortsModule();
  // `own_pid` is the program's own process, which is never ended.
  PortsModule(std::shared_ptr<NetSystem> net, uint32_t own_pid);
  Result<Json> call(const std::string& method, Json args) override;

 private:
  Result<Json> list();
  Result<Json> end(const EndArgs& args);

  static const MethodTable<PortsModule> kMethods;
  std::shared_ptr<NetSystem> net_;
  uint32_t own_pid_;
};

// Whether an address can be reached only from this computer.
bool loopback_address(std::string_view address);

}  // namespace tw
