// A pet port and probes for tests: the port answers at once and remembers
// what it was told (from any thread); the probes answer what the test set.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/pet_desktop/pet_loop.h"

namespace tw::pet_testing {

// A port that answers at once and remembers what it was told.
class RecordingPort : public PetPort {
 public:
  std::mutex mutex;  // the pet thread may call while the test looks
  std::vector<std::string> calls;
  // What screen_query hands back, unchanged each time. A test sets it to nullopt to play a query
  // that gives no answer.
  std::optional<std::vector<PetScreen>> screens = std::vector<PetScreen>{{0, 1920, 40, 1080}};
  std::vector<std::vector<PetUpdate>> updates;
  // Registering a form_no again overwrites its entry here and in form_images. Neither
  // remove_form_images nor close_all_pets erases entries, so an entry doesn't prove that the form
  // is still held.
  std::map<uint32_t, double> form_scales;  // form_no -> scale last registered
  std::map<uint32_t, size_t> form_images;  // form_no -> images last registered
  // Pets registered and not yet removed. Registering the same number twice leaves one entry here
  // but two in calls.
  std::set<uint64_t> pets;
  PetInput input;

  void close_all_pets() override {
    std::lock_guard lock(mutex);
    calls.push_back("close_all");
    pets.clear();
  }
  void show_all_pets(bool shown) override { record(shown ? "show" : "unshow"); }
  void set_in_fullscreen(bool f) override { record(f ? "fullscreen" : "no_fullscreen"); }
  void set_pets_hidden(bool hidden) override { record(hidden ? "hide" : "unhide"); }
  std::optional<std::vector<PetScreen>> screen_query(bool) override {
    std::lock_guard lock(mutex);
    calls.push_back("screens");
    return screens;
  }
  // Keeps only the scale and the number of frames; the frames themselves are dropped on return.
  bool register_form_images(std::vector<PetImageRef> frames, double scale, uint32_t form_no) override {
    std::lock_guard lock(mutex);
    calls.push_back("form " + std::to_string(form_no));
    form_scales[form_no] = scale;
    form_images[form_no] = frames.size();
    return true;
  }
  bool register_pet(uint64_t pet_no, uint32_t form_no) override {
    std::lock_guard lock(mutex);
    calls.push_back("pet " + std::to_string(pet_no));
    pets.insert(pet_no);
    return true;
  }
  void remove_pet_window(uint64_t pet_no) override {
    std::lock_guard lock(mutex);
    calls.push_back("remove " + std::to_string(pet_no));
    pets.erase(pet_no);
  }
  void remove_form_images(uint32_t form_no) override { record("drop form " + std::to_string(form_no)); }
  // Leaves no entry in calls. Each batch is stored whole, even an empty one, so updates.size() is
  // the number of calls made.
  void apply_pet_updates(std::vector<PetUpdate> u) override {
    std::lock_guard lock(mutex);
    updates.push_back(std::move(u));
  }
  // A release is delivered once: the copy is taken first, then the stored kind falls back to none.
  // With released set, two calls give released, then none. Other kinds repeat until the test
  // changes them.
  PetInput take_pointer_input() override {
    std::lock_guard lock(mutex);
    PetInput out = input;
    if (input.kind == PetInput::released) input.kind = PetInput::none;
    return out;
  }
  // Matches the whole text: after "pet 1" and "pet 12", count("pet 1") gives 1 while
  // count_prefix("pet 1") gives 2. Both take the mutex, which isn't recursive, so don't call them
  // while holding it.
  size_t count(const std::string& call) {
    std::lock_guard lock(mutex);
    return std::count(calls.begin(), calls.end(), call);
  }
  size_t count_prefix(const std::string& prefix) {
    std::lock_guard lock(mutex);
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
  }

 private:
  // Locks by itself, so methods that already hold the mutex push to calls directly.
  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

// Has no mutex, unlike the port, so change the fields only while no other thread reads them.
class ScriptedProbes : public PetProbes {
 public:
  std::optional<double> idle;
  std::optional<CpuTicks> ticks;
  bool is_hot = false;
  std::optional<Rect> fullscreen;
  bool mirrored = false;
  bool kept_awake = false;
  std::optional<Point> pointer;
  // Starts with a value, as free_ratio does; the other optionals start empty and report nothing
  // until set.
  std::optional<int> hour = 12;
  std::optional<double> free_ratio = 0.5;

  std::optional<double> idle_seconds() override { return idle; }
  std::optional<CpuTicks> cpu_ticks() override { return ticks; }
  bool hot() override { return is_hot; }
  std::optional<Rect> fullscreen_front_window() override { return fullscreen; }
  bool any_display_mirrored() override { return mirrored; }
  bool display_kept_awake() override { return kept_awake; }
  std::optional<Point> pointer_location() override { return pointer; }
  std::optional<int> local_hour() override { return hour; }
  std::optional<double> startup_free_ratio() override { return free_ratio; }
};

}  // namespace tw::pet_testing
