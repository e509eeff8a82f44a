/*
 * Answers "list" and "table" from the system's socket table. Both methods start with read(), which
 * keeps the connections, sorts them and asks for the record of each process. They differ in where
 * a record goes: into each row, or once beside the rows. The module stores no rows between calls,
 * so each call reads the sockets anew.
 */
#include "modules/network_connections/network_connections_module.h"

#include <algorithm>
#include <map>

#include "modules/network_connections/network_connections_manifest.h"
#include "platform/net/netstat.h"

namespace tw {

const MethodTable<ConnectionsModule> ConnectionsModule::kMethods{
    {"list", &ConnectionsModule::list},
    {"table", &ConnectionsModule::table},
};

ConnectionsModule::ConnectionsModule() : ConnectionsModule(system_net()) {}

ConnectionsModule::ConnectionsModule(std::shared_ptr<NetSystem> net)
    : RunningFlagModule(builtin_manifest(kConnectionsManifest, "connections manifest is valid")),
      net_(std::move(net)) {}

Result<Json> ConnectionsModule::call(const std::string& method, Json args) {
  return kMethods.call(*this, method, args);
}

Result<ConnectionsModule::Listing> ConnectionsModule::read() {
  auto rows = TW_TRY(net_->sockets("error.connections.list_failed"));
  Listing out;
  std::vector<SocketRow>& kept = out.rows;
  for (auto& row : rows) {
    if (!row.remote) continue;
    // A listener is no connection even when it carries a remote address. A TCP row without a state
    // compares unequal to "LISTEN" and is kept.
    if (row.protocol == Protocol::tcp && row.state == "LISTEN") continue;
    kept.push_back(std::move(row));
  }
  // Without a pid first, then by pid; equal pids by remote address.
  std::stable_sort(kept.begin(), kept.end(), [](const SocketRow& a, const SocketRow& b) {
    // Pids 20, none, 10 sort as none, 10, 20. Both sides must be tested before b.pid is
    // dereferenced, since either may be empty.
    if (a.pid != b.pid) return !a.pid || (b.pid && *a.pid < *b.pid);
    return a.remote->address < b.remote->address;
  });
  // Each process is asked for once per call, even when it has no record.
  for (const auto& row : kept) {
    if (row.pid && !out.records.contains(*row.pid)) out.records.emplace(*row.pid, net_->process_info(*row.pid));
  }
  return out;
}

namespace {

// A connection row without its process's record, which the caller adds or
// sends apart. Filled member by member: the brace form copies every value
// once more.
Json connection_row(const SocketRow& row) {
  Json r = Json::object();
  r["local"] = endpoint_json(row.local);
  r["pid"] = row.pid ? Json(*row.pid) : Json(nullptr);
  r["process"] = row.process ? Json(*row.process) : Json(nullptr);
  r["protocol"] = protocol_name(row.protocol);
  // Relies on read() having dropped the rows without a remote.
  r["remote"] = endpoint_json(*row.remote);
  r["scope"] = scope_name(address_scope(row.remote->address));
  r["state"] = row.state ? Json(*row.state) : Json(nullptr);
  return r;
}

}  // namespace

Result<Json> ConnectionsModule::list() {
  auto listing = TW_TRY(read());
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(listing.rows.size());
  for (const auto& row : listing.rows) {
    const std::optional<ProcessInfo>* info = nullptr;
    // at() finds an entry for each pid here, because read() stores one even when the process has
    // no record; that entry is then an empty optional.
    if (row.pid) info = &listing.records.at(*row.pid);
    Json& r = out.emplace_back(connection_row(row));
    r["info"] = info && *info ? process_info_json(**info) : Json(nullptr);
  }
  return out;
}

Result<Json> ConnectionsModule::table() {
  auto listing = TW_TRY(read());
  Json rows = Json::array();
  rows.get_ref<Json::array_t&>().reserve(listing.rows.size());
  for (const auto& row : listing.rows) rows.push_back(connection_row(row));
  Json processes = Json::array();
  for (const auto& [pid, info] : listing.records) {
    // A process without a record is left out, so a row's pid may have no match in "processes".
    if (info) processes.push_back(process_info_json(*info));
  }
  Json out = Json::object();
  out["processes"] = std::move(processes);
  out["rows"] = std::move(rows);
  return out;
}

}  // namespace tw
