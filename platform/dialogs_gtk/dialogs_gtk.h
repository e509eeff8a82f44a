// GTK's native file choosers (the desktop portal where there is one), kept
// apart from the dialogs' interface so that a program which shows no dialog
// (the benchmarks, the tools) does not load the toolkit for it.
#pragma once

#include "platform/dialogs/dialogs.h"

namespace tw {

// Main thread only; the app installs them once GTK is up
// (install_system_dialogs).
Dialogs& gtk_dialogs();

}  // namespace tw
