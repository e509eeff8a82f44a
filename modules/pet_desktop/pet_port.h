// The pet thread's way to the pets' windows, which belong to the main thread.
// Every call posts a job through the main-thread runner; the calls that
// answer wait for the answer with a deadline, so a busy main thread never
// blocks the pet thread for long. Tests put a recording port in its place.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "core/module.h"
#include "platform/pet_view/pet_input.h"
#include "platform/pet_view/pet_types.h"

namespace tw {

class PetPort {
 public:
  virtual ~PetPort() = default;
  virtual void close_all_pets() = 0;
  virtual void show_all_pets(bool shown) = 0;
  virtual void set_in_fullscreen(bool in_fullscreen) = 0;
  virtual void set_pets_hidden(bool hidden) = 0;
  // None when the main thread did not answer within 2 s.
  virtual std::optional<std::vector<PetScreen>> screen_query(bool in_fullscreen) = 0;
  // False also when the main thread did not answer within 5 s.
  virtual bool register_form_images(std::vector<PetImageRef> frames, double scale, uint32_t form_no) = 0;
  virtual bool register_pet(uint64_t pet_no, uint32_t form_no) = 0;
  virtual void remove_pet_window(uint64_t pet_no) = 0;
  virtual void remove_form_images(uint32_t form_no) = 0;
  virtual void apply_pet_updates(std::vector<PetUpdate> updates) = 0;
  // The views' pointer input (PET_INPUT); a release is taken out.
  virtual PetInput take_pointer_input() { return tw::take_pointer_input(); }
};

// The port to the main thread's views (main_pet_views) through the runner.
// Without views (no windows in this program) nothing is shown: answers are
// false and an empty screen list.
class MainThreadPetPort final : public PetPort {
 public:
  explicit MainThreadPetPort(MainRunner runner) : runner_(std::move(runner)) {}

  void close_all_pets() override;
  void show_all_pets(bool shown) override;
  void set_in_fullscreen(bool in_fullscreen) override;
  void set_pets_hidden(bool hidden) override;
  std::optional<std::vector<PetScreen>> screen_query(bool in_fullscreen) override;
  bool register_form_images(std::vector<PetImageRef> frames, double scale, uint32_t form_no) override;
  bool register_pet(uint64_t pet_no, uint32_t form_no) override;
  void remove_pet_window(uint64_t pet_no) override;
  void remove_form_images(uint32_t form_no) override;
  void apply_pet_updates(std::vector<PetUpdate> updates) override;

 private:
  void post(Job job);
  MainRunner runner_;
};

}  // namespace tw
