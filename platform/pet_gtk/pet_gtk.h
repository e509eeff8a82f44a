// The pets' windows on X11: GTK 3 windows with an RGBA visual, undecorated,
// kept above, on every workspace, never focused, left out of the task bar
// and pager, drawn with Cairo from premultiplied frames. Clicks pass through
// everything but a pet that the pointer may act on (an input shape); a press
// on such a pet grabs the pointer until it is let go, so the pet can be
// carried anywhere. Main thread only.
#pragma once

#include <memory>

#include "platform/pet_view/pet_views.h"

namespace tw {

// The application's pet windows: makes the GTK backend and its PetViews and
// installs them as main_pet_views() until the returned object is dropped.
// Call on the main thread after GTK is initialised.
class PetWindows {
 public:
  virtual ~PetWindows() = default;
  virtual PetViews& views() = 0;
};
std::unique_ptr<PetWindows> install_pet_windows();

}  // namespace tw
