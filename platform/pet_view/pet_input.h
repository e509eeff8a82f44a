// PET_INPUT: the one cell through which the pets' windows hand presses and
// releases to the pet thread. A new event overwrites the previous one; the
// pet thread takes a release out and leaves a press in place, so each pass
// sees where a held pet is now.
#pragma once

#include <cstdint>

namespace tw {

struct PetInput {
  enum Kind : uint64_t { none = 0, held = 1, released = 2 };
  uint64_t kind = none;
  uint64_t pet_no = 0;
  double x = 0;  // the pet window's lower-left corner
  double y = 0;
};

void post_pointer_event(const PetInput& input);
// The current input; a release is taken out (the cell goes back to none).
PetInput take_pointer_input();
// Empties the cell; with a pet number, only when the event is that pet's.
void clear_pointer_input();
void clear_pointer_input_for(uint64_t pet_no);

}  // namespace tw
