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

namespace {

struct PortEntry {
  std::string address;
  std::optional<std::string> process;
  std::optional<uint32_t> pid;
  uint16_t port = 0;
  Protocol protocol = Protocol::tcp;
  bool operator==(const PortEntry&) const = default;
};

}  // namespace

Result<Json> PortsModule::list() {
  auto rows = TW_TRY(net_->sockets("error.ports.list_failed"));
  std::vector<PortEntry> entries;
  for (auto& row : rows) {
    bool listening = row.protocol == Protocol::udp ? !row.remote : row.state == "LISTEN";
    if (!listening) continue;
    entries.push_back({std::move(row.local.address), std::move(row.process), row.pid, row.local.port, row.protocol});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
    return std::tie(a.port, a.protocol, a.address) < std::tie(b.port, b.protocol, b.address);
  });
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

  // Each process is asked for once per call, even when it has no record.
  std::map<uint32_t, std::optional<ProcessInfo>> records;
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(entries.size());
  for (const auto& e : entries) {
    std::optional<ProcessInfo> info;
    if (e.pid) {
      auto it = records.find(*e.pid);
      if (it == records.end()) it = records.emplace(*e.pid, net_->process_info(*e.pid)).first;
      info = it->second;
    }
    out.push_back(Json{{"address", e.address},
                       {"exposed", !loopback_address(e.address)},
                       {"info", info ? process_info_json(*info) : Json(nullptr)},
                       {"mine", info && info->mine},
                       {"pid", e.pid ? Json(*e.pid) : Json(nullptr)},
                       {"port", e.port},
                       {"process", e.process ? Json(*e.process) : Json(nullptr)},
                       {"protocol", protocol_name(e.protocol)}});
  }
  return out;
}

Result<Json> PortsModule::end(const EndArgs& args) {
  // Pinned before anything is checked, so the checks and the signal concern
  // the same process even if its pid is reused meanwhile.
  auto process = net_->pin(args.pid);
  auto info = process->info();
  if (!info) return Message("error.ports.gone");
  if (is_protected_process(info->name, args.pid, own_pid_)) {
    return Message("error.ports.protected").with("name", info->name);
  }
  if (!info->mine) return Message("error.ports.not_yours").with("name", info->name);
  if (info->started == 0 || info->started != args.started) return Message("error.ports.gone");
  if (auto error = process->send(args.force ? SIGKILL : SIGTERM)) {
    return Message("error.ports.end_failed").with("name", info->name).with("detail", *error);
  }
  return Json::object();
}

}  // namespace tw
