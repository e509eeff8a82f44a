// The pet thread's life: one pass after another, it reads what the module
// set, keeps one pet per entry of the form list with its forms loaded, asks
// the main thread for the screens, reads the machine's state for the pet's
// mood, hides the pets during presentations, moves every pet and sends the
// main thread what changed. The clock, sleeping, the probes, the seed and the
// way to the main thread all come in from outside, so a pass can be run and
// checked without any window.
#pragma once

#include <chrono>
#include <filesystem>
#include <list>
#include <unordered_map>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/pet_desktop/pet_form.h"
#include "modules/pet_desktop/pet_motion.h"
#include "modules/pet_desktop/pet_pointer.h"
#include "modules/pet_desktop/pet_port.h"
#include "modules/pet_desktop/pet_shared.h"
#include "platform/probes/probes.h"

namespace tw {

using PetClock = std::chrono::steady_clock;

// What the loop reads of the machine. Each answers at once; none stands for
// "not known".
class PetProbes {
 public:
  virtual ~PetProbes() = default;
  virtual std::optional<double> idle_seconds() = 0;
  virtual std::optional<CpuTicks> cpu_ticks() = 0;
  // The machine is running hot enough to slow down.
  virtual bool hot() = 0;
  virtual std::optional<Rect> fullscreen_front_window() = 0;
  virtual bool any_display_mirrored() = 0;
  // Another program keeps the display from sleeping (a video playing).
  virtual bool display_kept_awake() = 0;
  virtual std::optional<Point> pointer_location() = 0;
  virtual std::optional<int> local_hour() = 0;
  // Free space of the startup disk, 0 to 1.
  virtual std::optional<double> startup_free_ratio() = 0;
};

struct PetLoopEnv {
  std::shared_ptr<PetShared> shared;
  std::filesystem::path forms_dir;
  std::shared_ptr<PetPort> port;
  std::shared_ptr<PetProbes> probes;
  std::function<void(const NapState&)> emit_nap;
  std::function<void(std::string_view key)> count;
  std::function<PetClock::time_point()> now;
  std::function<uint64_t()> now_secs;
  std::function<void(PetClock::duration)> sleep;
  uint64_t seed = 1;
};

// The screens one pet may use: all with roam, else the first; only those
// wider than the pet. None when no screen is left.
std::optional<PetFloors> filter_floors(const std::vector<PetScreen>& screens, bool roam, double width);

// Prepares a form for the windows at a scale: its motion and size scaled, the
// warm frames decoded (only the first in light mode, the others' bytes kept),
// and the images handed to the main thread. False when a frame does not
// decode or the main thread did not take them.
bool present_form(PetPort& port, uint32_t form_no, LoadedForm& form, bool light, double scale);

class PetLoop {
 public:
  explicit PetLoop(PetLoopEnv env);

  // Runs passes until `stop` is seen; posts nothing on the way out.
  void run();
  // One pass, its sleep included. False once `stop` was seen.
  bool pass();

  // ---- for tests ----
  struct CachedForm {
    LoadedForm form;
    double scale = 1;
    uint32_t form_no = 0;
    bool light = false;
    // In light mode, warm frames decoded at the size they show at, kept for
    // as long as the form: the walk cycle is shown over and over.
    std::map<uint64_t, PetImageRef> pinned;
  };
  struct LastSent {
    std::optional<std::string> bubble;
    uint64_t frame = 0;
    double left = 0, right = 0, floor = 0, top = 0;
    int32_t x = 0, height = 0;
    bool facing = true;
    int opacity = 100;
    bool interactive = false;
  };
  struct Pet {
    PointerState pointer;
    std::optional<PetMotion> motion;
    std::string form_id;
    std::optional<PetFloors> floors;
    std::optional<LastSent> last_sent;
    uint64_t pet_no = 0;
    uint64_t rng = 1;
    double opacity = 1;
    uint32_t form_no = 0;
  };
  const std::vector<Pet>& pets() const { return pets_; }
  const std::map<std::string, CachedForm>& forms() const { return cache_; }
  const std::optional<std::vector<PetScreen>>& screens() const { return screens_; }
  bool hidden() const { return hidden_; }
  PetClock::duration last_delay() const { return last_delay_; }

 private:
  struct Probed {
    PetClock::time_point due_presentation, due_5s, due_60s, due_300s;
    bool fullscreen = false;
    bool mirrored = false;
    bool assertion = false;
    std::optional<double> idle;
    std::optional<CpuTicks> previous_ticks;
    std::optional<double> load;
    bool hot = false;
    std::optional<int> hour;
    std::optional<double> free_ratio;
  };

  void sleep_and_end(PetClock::duration d);
  std::vector<std::string> read_form_list() const;
  bool reconcile_pets(double factor);
  void refloor_all(bool roam);
  void query_screens(PetClock::time_point now);
  void run_probes(PetClock::time_point now);
  PetMood mood() const;
  uint32_t take_form_no();
  uint64_t take_pet_no();
  void drop_everything();
  void clear_forms();
  // The image of a frame that is not prepared: from the recently decoded
  // frames, else decoded now. None when it does not decode.
  std::optional<PetImageRef> decoded_frame(CachedForm& cached, uint64_t frame);
  void forget_decoded(uint32_t form_no);

  PetLoopEnv env_;
  PetShared& shared_;
  PetPort& port_;
  PetProbes& probes_;

  std::vector<std::string> current_forms_;
  double last_scale_ = 0;
  std::map<std::string, CachedForm> cache_;
  uint32_t next_form_no_ = 1;
  uint64_t next_pet_no_ = 1;
  std::vector<Pet> pets_;
  std::optional<std::vector<PetScreen>> screens_;
  bool roam_at_query_ = true;
  PetClock::time_point last_query_;
  bool had_pets_ = false;
  bool hidden_ = false;
  std::optional<bool> fullscreen_sent_;
  Probed probed_;
  PetClock::time_point minutes_mark_;
  PetClock::time_point start_;
  PetClock::time_point time_mark_;
  PetClock::duration last_delay_{};
  // Frames decoded lately, newest first, at the size they show at: clips that
  // loop or come again (sleep, idle, sitting down and up) are decoded once,
  // not on every showing. 24 MiB hold every frame of a form at medium size.
  static constexpr size_t kDecodedBudget = 24u << 20;
  size_t decoded_bytes_ = 0;
  std::list<std::pair<uint64_t, PetImageRef>> decoded_;  // (form_no << 32 | frame, image)
  std::unordered_map<uint64_t, std::list<std::pair<uint64_t, PetImageRef>>::iterator> decoded_index_;
};

}  // namespace tw
