// Whether the desktop shows tray icons: a StatusNotifier host registered
// with the watcher on the session bus. Stock GNOME has none without an
// extension, and there the app's icon never appears.
#pragma once

namespace tw {

// False when the watcher is missing, does not answer, or reports no host.
bool status_notifier_host_present();

}  // namespace tw
