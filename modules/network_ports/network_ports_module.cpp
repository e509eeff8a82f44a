#include "modules/network_ports/network_ports_module.h"

#include "modules/network_ports/network_ports_manifest.h"

namespace tw {

PortsModule::PortsModule() : RunningFlagModule(builtin_manifest(kPortsManifest, "ports manifest is valid")) {}

Result<Json> PortsModule::call(const std::string& method, Json args) { return unknown_method(manifest_.id, method); }

}  // namespace tw
