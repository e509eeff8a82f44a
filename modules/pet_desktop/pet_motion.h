// What one pet does from pass to pass: its actions and their durations, how
// it moves along the floors of its screens and between them, where a new pet
// stands, where a dropped pet lands, and which frame it shows. Pure and
// deterministic: every random choice comes from the pet's own generator, and
// time comes in as the step's dt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "modules/pet_desktop/form_manifest.h"
#include "modules/pet_desktop/pet_shared.h"
#include "platform/pet_view/pet_types.h"

namespace tw {

inline constexpr double kForever = std::numeric_limits<double>::infinity();

enum class PetAction : uint8_t {
  Start, Walk, SpeedUp, Run, SlowDown, Brake, Stand, SitDown, Sit, Idle, LieDown, Sleep, Wake, StandUp, Dragged, Fall
};
// Stand to StandUp.
bool is_resting(PetAction action);

// The behaviour mode of a pass.
enum class PetMode : uint8_t { roam = 0, stay = 1, retreat = 2, stay_quiet = 3 };

// The screens one pet may use, each wider than the pet.
struct PetFloors {
  std::vector<PetScreen> screens;
  double width = 0;
  double jump_chance = 0.5;
};

struct PetMotion {
  bool jump = false;
  size_t jump_target = 0;
  PetAction action = PetAction::Stand;
  uint8_t bounces = 0;
  double pos = 0;  // clip position, or the time left, or the vertical speed in Fall
  double aux = 0;  // sit or sleep time, idle countdown
  double x = 0;
  double height = 0;
  double hang = 0;
  size_t screen = 0;
  double phase = 0;
  double flee = 0;
  double run_time = 0;
  double run_cooldown = 0;
  bool facing = true;  // right
};

// How the pointer touches the pet in this pass.
struct Attention {
  enum class Kind { none, startled, attentive } kind = Kind::none;
  bool right = false;  // the startle's direction
  static Attention startled(bool right) { return {Kind::startled, right}; }
  static Attention attentive() { return {Kind::attentive, false}; }
};

// A pet's generator: xorshift64 (13, 7, 17); the state is never 0.
double draw_unit(uint64_t& state);

struct StepInput {
  double dt = 0;
  PetMode mode = PetMode::roam;
  PetMood mood = PetMood::normal;
  Attention attention;
};

// The first motion of the i-th of n pets on its floors.
PetMotion place_pet(const PetFloors& floors, size_t i, size_t n);
// Puts a placed pet onto new floors, keeping what it does.
void clamp_to_floors(const PetFloors& floors, PetMotion& m);
// One step of a pet that is not being dragged.
void step_motion(PetMotion& m, const Motion& form, const PetFloors& floors, const StepInput& in, uint64_t& rng);

struct DropSpot {
  size_t screen = 0;
  double x = 0;
  double height = 0;
};
// Where a pet of height h whose lower-left corner is at (x, y) lands.
DropSpot find_drop_spot(const PetFloors& floors, double h, double x, double y);
// Lets the pet go there: it stands, or stays up when dropped high.
void drop_pet(PetMotion& m, const PetFloors& floors, double h, double x, double y, uint64_t& rng);

// The frame the pet shows, as an index into its form's frames.
uint64_t frame_index(const PetMotion& m, const Motion& form);

// How much faster than its walk the pet walks in this mood.
double walk_factor(const Motion& form, PetMood mood, double flee);

// The other screen a pet at screen c of n jumps to, for a draw u.
size_t pick_other_screen(size_t n, size_t c, double u);

}  // namespace tw
