/*
 * A mutex guards one shared event, so posting, taking and clearing may come from different
 * threads.
 */
#include "platform/pet_view/pet_input.h"

#include <mutex>

namespace tw {

namespace {

std::mutex g_mutex;
PetInput g_input;

}  // namespace

void post_pointer_event(const PetInput& input) {
  std::lock_guard lock(g_mutex);
  g_input = input;
}

PetInput take_pointer_input() {
  std::lock_guard lock(g_mutex);
  PetInput out = g_input;
  if (g_input.kind == PetInput::released) g_input.kind = PetInput::none;
  return out;
}

void clear_pointer_input() {
  std::lock_guard lock(g_mutex);
  // Only the kind is reset. The old pet number stays behind, so clear_pointer_input_for checks the
  // kind as well.
  g_input.kind = PetInput::none;
}

void clear_pointer_input_for(uint64_t pet_no) {
  std::lock_guard lock(g_mutex);
  if (g_input.kind != PetInput::none && g_input.pet_no == pet_no) g_input.kind = PetInput::none;
}

}  // namespace tw
