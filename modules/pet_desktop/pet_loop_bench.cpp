// One pass of the pet's behaviour loop with ten pets, without windows: the
// port drops what it is sent, the probes answer at once, and the clock moves
// by the pass's own delay.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "modules/pet_desktop/pet_loop.h"
#include "modules/pet_desktop/tabby_form.h"

namespace tw {
namespace {

// Each registration reports success, so the loop goes on as it would with real windows. The
// updates are counted before they are dropped, which gives the benchmark its updates_per_pass
// figure.
class NullPort final : public PetPort {
 public:
  void close_all_pets() override {}
  void show_all_pets(bool) override {}
  void set_in_fullscreen(bool) override {}
  void set_pets_hidden(bool) override {}
  std::optional<std::vector<PetScreen>> screen_query(bool) override {
    // Two screens side by side, meeting at x = 1920, with their floors at different heights (40
    // and 0).
    return std::vector<PetScreen>{{0, 1920, 40, 1080}, {1920, 4480, 0, 1440}};
  }
  bool register_form_images(std::vector<PetImageRef>, double, uint32_t) override { return true; }
  bool register_pet(uint64_t, uint32_t) override { return true; }
  void remove_pet_window(uint64_t) override {}
  void remove_form_images(uint32_t) override {}
  void apply_pet_updates(std::vector<PetUpdate> updates) override { sent += updates.size(); }
  PetInput take_pointer_input() override { return {}; }
  size_t sent = 0;
};

class QuietProbes final : public PetProbes {
 public:
  std::optional<double> idle_seconds() override { return 2.0; }
  // Braces evaluate left to right, so the total uses the raised count: the first reading is {10,
  // 40}, the next {20, 80}. Between readings 10 of 40 ticks are busy, a steady load of 0.25.
  std::optional<CpuTicks> cpu_ticks() override { return CpuTicks{ticks += 10, ticks * 4}; }
  bool hot() override { return false; }
  std::optional<Rect> fullscreen_front_window() override { return std::nullopt; }
  bool any_display_mirrored() override { return false; }
  bool display_kept_awake() override { return false; }
  std::optional<Point> pointer_location() override { return Point{700, 500}; }
  std::optional<int> local_hour() override { return 14; }
  std::optional<double> startup_free_ratio() override { return 0.4; }
  uint64_t ticks = 0;
};

std::filesystem::path forms_with_copies(int copies) {
  auto dir = std::filesystem::temp_directory_path() / ("tw-pet-bench-" + std::to_string(::getpid()));
  for (int i = 1; i <= copies; ++i) {
    const std::string id = "copy_" + std::to_string(i);
    (void)write_file_atomic(dir / id / "form.json", tabby_manifest_text());
    for (size_t c = 0; c < kClipCount; ++c) {
      auto frames = tabby_frames(static_cast<Clip>(c));
      for (size_t f = 0; f < frames.size(); ++f) {
        (void)write_file_atomic(frame_path(dir, id, CLIP_NAMES[c], f), frames[f]);
      }
    }
  }
  return dir;
}

void run_passes(benchmark::State& state, const std::string& forms, const std::filesystem::path& dir) {
  auto shared = std::make_shared<PetShared>();
  // Must be set before the first pass: with the pets off a pass ends early and there would be
  // nothing to measure.
  shared->active = true;
  shared->forms.set(forms);
  auto port = std::make_shared<NullPort>();
  PetClock::time_point clock{};
  PetLoopEnv env;
  env.shared = shared;
  env.forms_dir = dir;
  env.port = port;
  env.probes = std::make_shared<QuietProbes>();
  env.emit_nap = [](const NapState&) {};
  env.count = [](std::string_view) {};
  env.now = [&] { return clock; };
  env.now_secs = [] { return uint64_t(1'700'000'000); };
  // The clock and the port are declared before the loop, so what these lambdas capture by
  // reference outlives it. A wait without a duration leaves the clock where it is.
  env.wait = [&](std::optional<PetClock::duration> d) { clock += d.value_or(PetClock::duration::zero()); };
  env.seed = 7;
  PetLoop loop(std::move(env));
  for (int i = 0; i < 3000; ++i) loop.pass();  // pets made, placed and out and about
  // Drops the updates of the warm-up, so that the counter covers the timed passes alone.
  port->sent = 0;
  for (auto _ : state) loop.pass();
  // kAvgIterations divides by the number of timed passes: 500 updates in 100 passes show as 5.
  state.counters["updates_per_pass"] = benchmark::Counter(double(port->sent), benchmark::Counter::kAvgIterations);
  state.counters["pets"] = double(loop.pets().size());
}

// Ten pets of the built-in form: every warm frame prepared, others decoded
// when shown.
void BM_PassTenTabbies(benchmark::State& state) {
  // Ten pets but one distinct form, so they share its images and the form stays out of light mode.
  run_passes(state, "tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby", {});
}
BENCHMARK(BM_PassTenTabbies);

// Ten different installed forms: light mode, frames decoded from kept bytes.
void BM_PassTenForms(benchmark::State& state) {
  // The benchmark library may call this function several times while it settles the iteration
  // count; static writes the form files just once per process.
  static const auto dir = forms_with_copies(10);
  std::string list;
  // The comma goes before each name but the first: "copy_1,copy_2" after two rounds.
  for (int i = 1; i <= 10; ++i) list += (i > 1 ? ",copy_" : "copy_") + std::to_string(i);
  run_passes(state, list, dir);
}
BENCHMARK(BM_PassTenForms);

}  // namespace
}  // namespace tw
