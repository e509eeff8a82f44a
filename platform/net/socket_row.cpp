/*
 * Turns protocols, scopes, endpoints and process records into the names and JSON of a listing.
 */
#include "platform/net/socket_row.h"

namespace tw {

std::string_view protocol_name(Protocol p) { return p == Protocol::tcp ? "tcp" : "udp"; }

std::string_view scope_name(Scope s) {
  switch (s) {
    case Scope::local: return "local";
    case Scope::lan: return "lan";
    case Scope::internet: return "internet";
  }
  // Reached only by a value outside the enumerators; it counts as the widest reach.
  return "internet";
}

Json endpoint_json(const Endpoint& e) {
  Json out = Json::object();
  out["address"] = e.address;
  out["port"] = e.port;
  return out;
}

Json process_info_json(const ProcessInfo& info) {
  // An unknown path is sent as null, so the same six keys are present in each record.
  return Json{{"mine", info.mine},
              {"name", info.name},
              {"path", info.path ? Json(*info.path) : Json(nullptr)},
              {"pid", info.pid},
              {"started", info.started},
              {"system", info.system}};
}

Json process_table(const std::map<uint32_t, std::optional<ProcessInfo>>& records, Json rows) {
  Json processes = Json::array();
  for (const auto& [pid, info] : records) {
    // A pid without a record is left out here, though rows may still name it.
    if (info) processes.push_back(process_info_json(*info));
  }
  Json out = Json::object();
  out["processes"] = std::move(processes);
  out["rows"] = std::move(rows);
  return out;
}

}  // namespace tw
