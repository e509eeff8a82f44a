#include "modules/network_connections/network_connections_module.h"

#include "modules/network_connections/network_connections_manifest.h"

namespace tw {

ConnectionsModule::ConnectionsModule()
    : RunningFlagModule(builtin_manifest(kConnectionsManifest, "connections manifest is valid")) {}

Result<Json> ConnectionsModule::call(const std::string& method, Json args) {
  return unknown_method(manifest_.id, method);
}

}  // namespace tw
