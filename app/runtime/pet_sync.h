// Whether the desktop pet should be on the desktop, from the settings: yes in
// companion mode, no before a mode is chosen, and in pro mode only with the
// pet's "in_pro" toggle on. Both take a host whose lock the caller holds.
#pragma once

#include "core/host/module_host.h"

namespace tw {

bool pet_wanted(const ModuleHost& host);
// Tells "pet.desktop" to show or hide the pet; its answer is dropped.
void sync_pet_active(ModuleHost& host);

}  // namespace tw
