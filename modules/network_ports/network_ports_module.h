// "network.ports": which processes listen on which ports, which of those
// other machines can reach, and a way to end one of the user's own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/method_table.h"
#include "core/module_base.h"
#include "modules/network_ports/ports_args.h"
#include "platform/net/net_system.h"

namespace tw {

// One listening socket.
struct PortEntry {
  std::string address;
  std::optional<std::string> process;
  std::optional<uint32_t> pid;
  uint16_t port = 0;
  Protocol protocol = Protocol::tcp;
  bool operator==(const PortEntry&) const = default;
};

class PortsModule : public RunningFlagModule {
 public:
  PortsModule();
  // `own_pid` is the program's own process, which is never ended.
  PortsModule(std::shared_ptr<NetSystem> net, uint32_t own_pid);
  Result<Json> call(const std::string& method, Json args) override;

 private:
  // The listening sockets, sorted and without repeats, and the record of
  // each of their processes, read once.
  struct Listing {
    std::vector<PortEntry> entries;
    std::map<uint32_t, std::optional<ProcessInfo>> records;
    // The record of a row's process: none for a row without a pid.
    const std::optional<ProcessInfo>& record(std::optional<uint32_t> pid) const;
  };
  Result<Listing> read();

  // The rows, each with its process's record as "info".
  Result<Json> list();
  // The same rows without "info", and each process's record once beside
  // them: {"processes": [record...], "rows": [row...]}. A list of thousands
  // of sockets is mostly one process's record over and over.
  Result<Json> table();
  Result<Json> end(const EndArgs& args);

  static const MethodTable<PortsModule> kMethods;
  std::shared_ptr<NetSystem> net_;
  uint32_t own_pid_;
};

// Whether an address can be reached only from this computer.
bool loopback_address(std::string_view address);

}  // namespace tw
