// How a pet notices the mouse: a fast sweep across it startles it, a pointer
// resting near it makes it attentive, stroking it back and forth shows
// hearts, it fades while the pointer is over it, and it can be picked up,
// carried and dropped. Pure: the pointer's samples, presses and the clock
// come in, the pet's pointer state and motion change, and what to count
// comes back.
#pragma once

#include <deque>
#include <optional>

#include "modules/pet_desktop/pet_motion.h"
#include "platform/pet_view/pet_input.h"

namespace tw {

struct PointerSample {
  double t = 0;
  double x = 0;  // pointer x
  double y = 0;  // pointer height above the pet's bottom at that moment
};

struct PointerState {
  bool near = false;
  double near_since = 0;
  bool far = false;
  double far_since = 0;
  std::deque<PointerSample> trail;  // oldest first, at most 2 s old
  double petted_until = 0;
  double startle_cooldown = 0;
  bool attentive = false;
  bool dragging = false;
  double press_x = 0;
  double press_y = 0;
  bool petted_counted = false;

  // Hover and far off, trail emptied, petted-until, cooldown and attentive
  // cleared; dragging and the press point stay.
  void reset();
};

struct PointerPoint {
  double x = 0;
  double y = 0;
};

// What a pass knows about the pointer, the same for every pet.
struct PointerPass {
  PetInput input;
  std::optional<PointerPoint> pointer;  // none when unknown or not asked for
  double t = 0;
  double dt = 0;
  PetMode mode = PetMode::roam;
  bool focus = false;
  bool napping = false;
  bool react_pointer = true;
  bool fade_under_pointer = true;
};

// One pet as the reactions see it.
struct PointerPet {
  PointerState& state;
  PetMotion& motion;
  double& opacity;
  const PetFloors& floors;
  double height = 0;  // the pet's height in points (its width is the floors')
  uint64_t pet_no = 0;
};

struct PointerOutcome {
  Attention attention;
  double opacity_target = 1;
  bool opacity_settled = true;  // the opacity reached its target in this pass
  bool petted_now = false;
  // Usage to count: "pet.dragged", "pet.startled", "pet.petted".
  bool dragged = false;
  bool startled = false;
  bool petted = false;
};

PointerOutcome react_to_pointer(PointerPet pet, const PointerPass& pass, uint64_t& rng);

// Whether the newest pointer sample lies beside the pet (for the pass delay).
bool pointer_near(const PointerState& state, double x, double w, double h);

}  // namespace tw
