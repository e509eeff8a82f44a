// The program's start: from the process's first moments to the event loop.
#pragma once

namespace tw {

// Runs the application; returns the exit status (0 for a quit and for the
// early exits of a second or a Trash launch, 101 when the application context
// cannot be built).
int run_tidewell(int argc, char** argv);

}  // namespace tw
