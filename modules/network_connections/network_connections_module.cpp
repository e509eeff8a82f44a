#include "modules/network_connections/network_connections_module.h"

#include <algorithm>
#include <map>

#include "modules/network_connections/network_connections_manifest.h"
#include "platform/net/netstat.h"

namespace tw {

const MethodTable<ConnectionsModule> ConnectionsModule::kMethods{
    {"list", &ConnectionsModule::list},
};

ConnectionsModule::ConnectionsModule() : ConnectionsModule(system_net()) {}

ConnectionsModule::ConnectionsModule(std::shared_ptr<NetSystem> net)
    : RunningFlagModule(builtin_manifest(kConnectionsManifest, "connections manifest is valid")),
      net_(std::move(net)) {}

Result<Json> ConnectionsModule::call(const std::string& method, Json args) {
  return kMethods.call(*this, method, args);
}

Result<Json> ConnectionsModule::list() {
  auto rows = TW_TRY(net_->sockets("error.connections.list_failed"));
  std::vector<SocketRow> kept;
  for (auto& row : rows) {
    if (!row.remote) continue;
    if (row.protocol == Protocol::tcp && row.state == "LISTEN") continue;
    kept.push_back(std::move(row));
  }
  // Without a pid first, then by pid; equal pids by remote address.
  std::stable_sort(kept.begin(), kept.end(), [](const SocketRow& a, const SocketRow& b) {
    if (a.pid != b.pid) return !a.pid || (b.pid && *a.pid < *b.pid);
    return a.remote->address < b.remote->address;
  });

  std::map<uint32_t, std::optional<ProcessInfo>> records;
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(kept.size());
  for (const auto& row : kept) {
    std::optional<ProcessInfo> info;
    if (row.pid) {
      auto it = records.find(*row.pid);
      if (it == records.end()) it = records.emplace(*row.pid, net_->process_info(*row.pid)).first;
      info = it->second;
    }
    // Filled member by member: the brace form copies every value once more.
    Json& r = out.emplace_back(Json::object());
    r["info"] = info ? process_info_json(*info) : Json(nullptr);
    r["local"] = endpoint_json(row.local);
    r["pid"] = row.pid ? Json(*row.pid) : Json(nullptr);
    r["process"] = row.process ? Json(*row.process) : Json(nullptr);
    r["protocol"] = protocol_name(row.protocol);
    r["remote"] = endpoint_json(*row.remote);
    r["scope"] = scope_name(address_scope(row.remote->address));
    r["state"] = row.state ? Json(*row.state) : Json(nullptr);
  }
  return out;
}

}  // namespace tw
