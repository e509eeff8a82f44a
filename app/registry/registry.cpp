/*
 * Builds the built-in modules and hands them over in a vector that owns them. The order of the
 * pushes is the slot order, so inserting or swapping a line shifts the index of the slots after it
 * and breaks the id list that registry_test.cpp compares. No module is started here; that is left
 * to whoever takes the vector, such as ModuleHost::create.
 */
#include "app/registry/registry.h"

#include "modules/app_launch/app_launch_module.h"
#include "modules/app_telemetry/app_telemetry_module.h"
#include "modules/app_update/app_update_module.h"
#include "modules/autostart_items/autostart_items_module.h"
#include "modules/autostart_watch/autostart_watch_module.h"
#include "modules/browser_extensions/browser_extensions_module.h"
#include "modules/disk_usage/disk_usage_module.h"
#include "modules/network_connections/network_connections_module.h"
#include "modules/network_ports/network_ports_module.h"
#include "modules/pet_desktop/pet_desktop_module.h"
#include "modules/power_awake/power_awake_module.h"
#include "modules/privacy_camera_mic/privacy_camera_mic_module.h"
#include "modules/reminder_break/reminder_break_module.h"
#include "modules/search_files/search_files_module.h"

namespace tw {

std::vector<std::unique_ptr<Module>> builtin_modules() {
  std::vector<std::unique_ptr<Module>> modules;
  // Equals the number of pushes below, so filling never reallocates; a wrong number would cost
  // time but lose no module.
  modules.reserve(14);
  modules.push_back(std::make_unique<DiskUsageModule>());
  modules.push_back(std::make_unique<AutostartModule>());
  modules.push_back(std::make_unique<StartwatchModule>());
  modules.push_back(std::make_unique<PetModule>());
  modules.push_back(std::make_unique<ReminderModule>());
  modules.push_back(std::make_unique<PortsModule>());
  modules.push_back(std::make_unique<ConnectionsModule>());
  modules.push_back(std::make_unique<ExtensionsModule>());
  modules.push_back(std::make_unique<SearchModule>());
  // Tenth push, so this is the slot whose manifest id the tests expect to be privacy.camera_mic.
  modules.push_back(std::make_unique<AvmonitorModule>());
  modules.push_back(std::make_unique<AwakeModule>());
  modules.push_back(std::make_unique<LaunchModule>());
  modules.push_back(std::make_unique<TelemetryModule>());
  modules.push_back(std::make_unique<UpdateModule>());
  return modules;
}

}  // namespace tw
