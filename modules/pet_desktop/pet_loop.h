// The pet thread's life: one pass after another, it reads what the module
// set, keeps one pet per entry of the form list with its forms loaded, asks
// the main thread for the screens, reads the machine's state for the pet's
// mood, hides the pets during presentations, moves every pet and sends the
// main thread what changed. With nothing to animate (the pets off or hidden)
// it blocks until a change or the next thing due, not pass after pass. The
// clock, waiting, the probes, the seed and the way to the main thread all
// come in from outside, so a pass can be run and checked without any window.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/pet_desktop/decoded_frames.h"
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
  // Blocks for up to the duration, or with none until woken; a change the
  // module writes into `shared` ends it early.
  std::function<void(std::optional<PetClock::duration>)> wait;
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
  // One pass, its wait included. False once `stop` was seen.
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
    bool operator==(const LastSent&) const = default;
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
  // How long the last pass waited at most; none when only a change ends it.
  std::optional<PetClock::duration> last_delay() const { return last_delay_; }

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

  void wait_and_end(std::optional<PetClock::duration> d);
  // The time left until a timed nap ends, for a loop with nothing else due.
  std::optional<PetClock::duration> until_nap_ends() const;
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
  // What holds for every pet in one pass.
  struct PassView {
    PointerPass pointer;  // with the pass's time step, mode, focus and nap
    PetMood mood = PetMood::normal;
    bool quiet = false;   // napping or focused
    bool drag = false;
    bool roam = false;
    std::optional<std::string> alert;
  };

  // The steps of a pass, in order. Those that return a bool end the pass
  // (after its wait) when the pets are off, gone or hidden.
  NapState end_timed_nap();
  void count_minutes(PetClock::time_point now);
  void follow_form_list(double factor);
  bool switch_pets(double factor);
  void follow_fullscreen(PetClock::time_point now);
  bool hide_for_presentations(PetClock::time_point now);
  PassView read_pass(bool napping, PetMood pass_mood);
  // Moves one pet, adds its update when its look changed, and says how soon
  // it needs the next pass; none for a pet without form or floor.
  std::optional<double> update_pet(size_t p, const PassView& view, std::vector<PetUpdate>& updates);
  // The image an update carries: none when the frame does not decode.
  std::optional<PetFrame> frame_image(CachedForm& cached, const std::optional<LastSent>& last, uint64_t frame);
  // The image of a frame that is not prepared: pinned in light mode, from
  // the recently decoded frames, else decoded now. None when it does not decode.
  std::optional<PetImageRef> decoded_frame(CachedForm& cached, uint64_t frame);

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
  std::optional<PetClock::duration> last_delay_;
  DecodedFrames decoded_;
};

}  // namespace tw
