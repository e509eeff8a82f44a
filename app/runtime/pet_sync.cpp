/*
 * Works out from the mode and toggles whether the pet should show, then tells its module; in pro
 * mode a missing module or toggle counts as no.
 */
#include "app/runtime/pet_sync.h"

namespace tw {

bool pet_wanted(const ModuleHost& host) {
  const auto& mode = host.settings().mode;
  if (!mode) return false;
  if (*mode == AppMode::companion) return true;
  auto index = host.find("pet.desktop");
  if (!index.ok()) return false;
  auto toggles = host.effective_toggles(*index);
  auto it = toggles.find("in_pro");
  return it != toggles.end() && it->second;
}

void sync_pet_active(ModuleHost& host) {
  (void)host.call("pet.desktop", "set_active", Json{{"active", pet_wanted(host)}});
}

}  // namespace tw
