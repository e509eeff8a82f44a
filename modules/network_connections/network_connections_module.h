// "network.connections": the open network connections, each with the reach
// of its remote address (this computer, the local network, the internet).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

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
  // The connections in reply order, and the record of each of their
  // processes, read once.
  struct Listing {
    std::vector<SocketRow> rows;
    std::map<uint32_t, std::optional<ProcessInfo>> records;
  };
  Result<Listing> read();

  // The rows, each with its process's record as "info".
  Result<Json> list();
  // The same rows without "info", and each process's record once beside
  // them: {"processes": [record...], "rows": [row...]}.
  Result<Json> table();

  static const MethodTable<ConnectionsModule> kMethods;
  std::shared_ptr<NetSystem> net_;
};

}  // namespace tw
