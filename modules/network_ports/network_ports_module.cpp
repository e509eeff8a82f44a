/*
 * Lists the listening sockets and ends a process on request. "list" and "table" both build on
 * read(), which filters, sorts and removes repeats, then looks up each process; they differ only
 * in where the records go. "end" uses none of that: it pins the process afresh and checks it
 * against the arguments before it sends a signal.
 */
#include "modules/network_ports/network_ports_module.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "modules/network_ports/network_ports_manifest.h"

namespace tw {

const MethodTable<PortsModule> PortsModule::kMethods{
    {"list", &PortsModule::list},
    {"table", &PortsModule::table},
    {"end", &PortsModule::end},
};

PortsModule::PortsModule() : PortsModule(system_net(), static_cast<uint32_t>(::getpid())) {}

PortsModule::PortsModule(std::shared_ptr<NetSystem> net, uint32_t own_pid)
    : RunningFlagModule(builtin_manifest(kPortsManifest, "ports manifest is valid")),
      net_(std::move(net)),
      own_pid_(own_pid) {}

Result<Json> PortsModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

bool loopback_address(std::string_view address) {
  return address == "::1" || address.starts_with("127.") || address.starts_with("::ffff:127.") ||
         address == "localhost";
}

Result<PortsModule::Listing> PortsModule::read() {
  auto rows = TW_TRY(net_->sockets("error.ports.list_failed"));
  Listing out;
  std::vector<PortEntry>& entries = out.entries;
  for (auto& row : rows) {
    bool listening = row.protocol == Protocol::udp ? !row.remote : row.state == "LISTEN";
    if (!listening) continue;
    entries.push_back({std::move(row.local.address), std::move(row.process), row.pid, row.local.port, row.protocol});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
    // The pid is left out of the key, so with the stable sort two processes on one port keep the
    // order in which the system gave them.
    return std::tie(a.port, a.protocol, a.address) < std::tie(b.port, b.protocol, b.address);
  });
  // Needs the sort above, as unique only compares neighbours. All fields must match: the same port
  // held by two pids stays as two rows.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  // Each process is asked for once per call, even when it has no record.
  for (const auto& e : entries) {
    if (e.pid && !out.records.contains(*e.pid)) out.records.emplace(*e.pid, net_->process_info(*e.pid));
  }
  return out;
}

namespace {

// A port row without its process's record, which the caller adds or sends
// apart. Filled member by member: the brace form copies every value once more.
Json port_row(const PortEntry& e, const std::optional<ProcessInfo>& info) {
  Json r = Json::object();
  r["address"] = e.address;
  r["exposed"] = !loopback_address(e.address);
  // False when the process has no record, as its owner is then unknown.
  r["mine"] = info && info->mine;
  r["pid"] = e.pid ? Json(*e.pid) : Json(nullptr);
  r["port"] = e.port;
  r["process"] = e.process ? Json(*e.process) : Json(nullptr);
  r["protocol"] = protocol_name(e.protocol);
  return r;
}

}  // namespace

const std::optional<ProcessInfo>& PortsModule::Listing::record(std::optional<uint32_t> pid) const {
  // Static because a reference is returned, which must stay valid after the call.
  static const std::optional<ProcessInfo> none;
  return pid ? records.at(*pid) : none;
}

Result<Json> PortsModule::list() {
  auto listing = TW_TRY(read());
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(listing.entries.size());
  for (const auto& e : listing.entries) {
    const auto& info = listing.record(e.pid);
    Json& r = out.emplace_back(port_row(e, info));
    r["info"] = info ? process_info_json(*info) : Json(nullptr);
  }
  return out;
}

Result<Json> PortsModule::table() {
  auto listing = TW_TRY(read());
  Json rows = Json::array();
  rows.get_ref<Json::array_t&>().reserve(listing.entries.size());
  for (const auto& e : listing.entries) rows.push_back(port_row(e, listing.record(e.pid)));
  Json processes = Json::array();
  for (const auto& [pid, info] : listing.records) {
    if (info) processes.push_back(process_info_json(*info));
  }
  Json out = Json::object();
  out["processes"] = std::move(processes);
  out["rows"] = std::move(rows);
  return out;
}

Result<Json> PortsModule::end(const EndArgs& args) {
  // Pinned before anything is checked, so the checks and the signal concern
  // the same process even if its pid is reused meanwhile.
  auto process = net_->pin(args.pid);
  auto info = process->info();
  if (!info) return Message("error.ports.gone");
  // Protection is checked before ownership, and ownership before the start time; the first that
  // fails decides the message, and the tests rely on this order.
  if (is_protected_process(info->name, args.pid, own_pid_)) {
    return Message("error.ports.protected").with("name", info->name);
  }
  if (!info->mine) return Message("error.ports.not_yours").with("name", info->name);
  // A start time of 0 is refused even when the caller sent 0 too. A page that saw 1000 for a pid
  // now started at 1001 gets "gone".
  if (info->started == 0 || info->started != args.started) return Message("error.ports.gone");
  // An empty result means that the signal was sent, not that the process has ended: SIGTERM may be
  // handled or ignored, SIGKILL may not.
  if (auto error = process->send(args.force ? SIGKILL : SIGTERM)) {
    return Message("error.ports.end_failed").with("name", info->name).with("detail", *error);
  }
  return Json::object();
}

}  // namespace tw
