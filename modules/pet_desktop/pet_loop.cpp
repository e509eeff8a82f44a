/*
 * Runs the desktop pets in a loop of passes on one set of state. A pass reads the shared settings,
 * brings pets and forms in line with them, looks at displays and the machine, moves each pet, and
 * hands the port the updates that differ from what was last sent. pets_ follows the order of the
 * form list, while cache_ holds one loaded form per id, shared by all pets of that id. Steps
 * depend on earlier ones: a new form list or full-screen state must be handled before the screens
 * are queried, and floors must be known before a pet moves. Clearing last_sent is how any step
 * makes a pet send itself again, image included.
 */
#include "modules/pet_desktop/pet_loop.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/state_file.h"
#include "modules/pet_desktop/mibo_package.h"

namespace tw {

namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// Scale factors that differ by more than this count as a new size; it is the spacing of doubles
// just above 1.
constexpr double kScaleEpsilon = 2.220446049250313e-16;
// Each list entry is one pet, so this also bounds the number of pets.
constexpr size_t kMaxForms = 10;
// An odd multiplier that spreads consecutive pet numbers over all 64 bits before they seed a pet's
// random numbers.
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

double seconds(PetClock::duration d) { return std::chrono::duration_cast<Seconds>(d).count(); }
PetClock::duration from_seconds(double s) { return std::chrono::duration_cast<PetClock::duration>(Seconds(s)); }

// Order matters here: the first screen is the one used while roaming is off, so the same screens
// in another order count as a change.
bool same_screens(const std::vector<PetScreen>& a, const std::vector<PetScreen>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].left == b[i].left && a[i].right == b[i].right && a[i].floor == b[i].floor && a[i].top == b[i].top)) {
      return false;
    }
  }
  return true;
}

// jump_chance is left out because filter_floors gives it the same value every time.
bool same_floors(const PetFloors& a, const PetFloors& b) {
  return a.width == b.width && same_screens(a.screens, b.screens);
}

// A nap wins over everything. Without one, focus sends wandering pets into retreat and keeps the
// others quietly in place.
PetMode pass_mode(bool napping, bool wander, bool focus) {
  if (napping) return PetMode::retreat;
  if (!focus) return wander ? PetMode::roam : PetMode::stay;
  return wander ? PetMode::retreat : PetMode::stay_quiet;
}

// The speech bubble of the pet at position p.
std::optional<std::string> bubble_text(const std::optional<std::string>& alert, size_t p, bool petted,
                                       PetAction action, bool quiet, PetMood mood) {
  // The alert belongs to the first pet and wins over its other bubbles; the rest carry on with
  // theirs.
  if (alert && p == 0) return alert;
  if (petted) return "💕";
  const bool lying = action == PetAction::LieDown || action == PetAction::Sleep;
  const bool resting = is_resting(action);
  // Quiet means a nap or focus, and is tested before the mood, so a lying pet shows sleep even
  // when the mood is busy.
  if (lying && quiet) return "💤";
  switch (mood) {
    case PetMood::normal: return std::nullopt;
    case PetMood::night:
      if (lying) return "💤";
      if (resting) return "🥱";
      return std::nullopt;
    case PetMood::disk_full:
      if (resting && p == 0) return "📦";
      return std::nullopt;
    case PetMood::busy: return "💦";
    case PetMood::asleep: return "💤";
  }
  return std::nullopt;
}

// The frame time an action proposes for the next pass.
double action_delay(PetAction action, const Motion& m, PetMood mood, double flee) {
  // The time of one frame: 12 fps gives about 0.083 s. A rate of zero or less gives 0.25 s instead
  // of a division by zero.
  auto every = [](double fps) { return fps > 0 ? 1.0 / fps : 0.25; };
  switch (action) {
    case PetAction::Start:
    case PetAction::SpeedUp:
    case PetAction::Run:
    case PetAction::SlowDown:
    case PetAction::Brake: return every(m.fps);
    // The walk factor changes the frame rate, so a pet in a hurry or in another mood needs its
    // passes at another pace.
    case PetAction::Walk: return every(m.fps * walk_factor(m, mood, flee));
    case PetAction::Stand:
    case PetAction::Sit: return 0.25;
    case PetAction::SitDown:
    case PetAction::StandUp: return every(m.sit_fps);
    case PetAction::Idle: return every(m.idle_fps);
    case PetAction::LieDown: return every(m.lie_fps);
    case PetAction::Sleep: return every(m.sleep_fps);
    // A form without wake frames is timed by its lie rate instead.
    case PetAction::Wake: return every(m.wake_frames != 0 ? m.wake_fps : m.lie_fps);
    case PetAction::Dragged: return 0.033;
    case PetAction::Fall: return 0.016;
  }
  return 0.25;
}

std::optional<PetImageRef> decode_to_image(const FrameSource& frame) {
  auto decoded = decode_frame(frame);
  if (!decoded.ok()) return std::nullopt;
  return premultiply_rgba(decoded->width, decoded->height, decoded->pixels);
}

}  // namespace

// Keeps the screens a pet can stand on. With roaming off only the first is considered, even if it
// turns out too narrow. The screen must be strictly wider than the pet: a 100 point pet does not
// fit on 100 points. The result is empty instead of a PetFloors without screens, so callers may
// index the list.
std::optional<PetFloors> filter_floors(const std::vector<PetScreen>& screens, bool roam, double width) {
  PetFloors floors;
  floors.width = width;
  floors.jump_chance = 0.5;
  for (size_t i = 0; i < screens.size() && (roam || i == 0); ++i) {
    if (screens[i].right - screens[i].left > width) floors.screens.push_back(screens[i]);
  }
  if (floors.screens.empty()) return std::nullopt;
  return floors;
}

// Sets the form's size and motion for the scale, then registers its prepared images with the port.
// Light mode prepares just the first warm frame and keeps the raw bytes of warm files; otherwise
// all warm frames are prepared. False means an image could not be decoded or the port refused.
bool present_form(PetPort& port, uint32_t form_no, LoadedForm& form, bool light, double scale) {
  form.size = {form.base_size.width * scale, form.base_size.height * scale};
  form.motion = form.base_motion.scaled(scale);
  std::vector<PetImageRef> images;
  if (light) {
    // File bytes do not depend on the scale, so a resize in light mode need not read them again.
    if (form.cache.empty()) {
      for (uint64_t index : form.warm) {
        if (index >= form.frames.size()) continue;
        const auto* path = std::get_if<std::filesystem::path>(&form.frames[index].source);
        // Built-in frames already lie in program memory and need no copy.
        if (!path) continue;
        auto bytes = read_state_file(*path, kMaxPackageImage);
        // A file that cannot be read is left out here without failing the form.
        if (bytes.ok()) form.cache[index] = std::move(bytes).value();
      }
    }
    if (!form.warm.empty() && form.warm.front() < form.frames.size()) {
      auto image = decode_to_image(form.frames[form.warm.front()]);
      if (!image) return false;
      images.push_back(*image);
    }
  } else {
    form.cache.clear();
    for (uint64_t index : form.warm) {
      // No warm frame may be skipped: frame_image names a prepared image by its position in warm,
      // and a gap would shift all later ones.
      if (index >= form.frames.size()) return false;
      auto image = decode_to_image(form.frames[index]);
      if (!image) return false;
      images.push_back(*image);
    }
  }
  return port.register_form_images(std::move(images), scale, form_no);
}

// All probes are due at the start time, so the first pass that reaches them runs each one.
PetLoop::PetLoop(PetLoopEnv env)
    : env_(std::move(env)), shared_(*env_.shared), port_(*env_.port), probes_(*env_.probes) {
  start_ = env_.now();
  time_mark_ = start_;
  minutes_mark_ = start_;
  last_query_ = start_;
  probed_.due_presentation = probed_.due_5s = probed_.due_60s = probed_.due_300s = start_;
  roam_at_query_ = shared_.get(shared_.roam_screens);
}

void PetLoop::run() {
  while (pass()) {
  }
  drop_everything();
}

// Decoded frames are filed under form numbers, so they go together with the forms that own those
// numbers.
void PetLoop::clear_forms() {
  cache_.clear();
  decoded_ = DecodedFrames();
}

void PetLoop::drop_everything() {
  pets_.clear();
  clear_forms();
  screens_.reset();
}

// Ends a pass that moves nothing. The time mark is set after the wait, so the time spent waiting
// is not taken for time in which pets moved.
void PetLoop::wait_and_end(std::optional<PetClock::duration> d) {
  last_delay_ = d;
  env_.wait(d);
  time_mark_ = env_.now();
}

// How long a pass without movement may wait because of a nap: 20 s left gives 20, 600 s left gives
// 60, and an end already past gives 0. Without a timed nap the result is empty and sets no limit.
std::optional<PetClock::duration> PetLoop::until_nap_ends() const {
  const NapState nap = shared_.nap.get();
  if (nap.kind != NapState::Kind::timed) return std::nullopt;
  const uint64_t now = env_.now_secs();
  // The nap ends by the wall clock, which a suspend or a clock change moves
  // against the loop's own: a long nap is looked at again every minute.
  const uint64_t left = nap.ends_at > now ? std::min<uint64_t>(nap.ends_at - now, 60) : 0;
  return std::chrono::seconds(left);
}

// The first ten entries, copied to strings because the views would point into the shared text.
// Repeated ids stay, one pet for each. An empty list becomes the built-in form, so the result has
// at least one id.
std::vector<std::string> PetLoop::read_form_list() const {
  std::vector<std::string> ids = shared_.forms.with([](const std::string& text) {
    std::vector<std::string> out;
    for (std::string_view id : tw::read_form_list(text)) {
      if (out.size() == kMaxForms) break;
      out.emplace_back(id);
    }
    return out;
  });
  if (ids.empty()) ids.emplace_back(kBuiltinForm);
  return ids;
}

// After the largest number comes 1, so wrapping round does not hand out 0.
uint32_t PetLoop::take_form_no() {
  uint32_t n = next_form_no_;
  next_form_no_ = next_form_no_ == UINT32_MAX ? 1 : next_form_no_ + 1;
  return n;
}

uint64_t PetLoop::take_pet_no() {
  uint64_t n = next_pet_no_;
  next_pet_no_ = next_pet_no_ == UINT64_MAX ? 1 : next_pet_no_ + 1;
  return n;
}

// One round of the loop; false once stop is set. Each early return goes through finish, after the
// step that ended the pass has done its own waiting.
bool PetLoop::pass() {
  // Read once, so a size changed during the pass cannot mix two scales; the next pass picks it up.
  const double factor = size_factor(shared_.size.load(std::memory_order_relaxed));
  // The scale is remembered on every way out, so one change of size is followed once and not again
  // in each later pass.
  auto finish = [&] {
    last_scale_ = factor;
    return !shared_.get(shared_.stop);
  };

  // 1. A timed nap that ran out ends.
  const bool napping = end_timed_nap().napping();
  // 2. Minutes with pets.
  count_minutes(env_.now());
  // 3, 4 and 5. The form list and the size: a reload, or a change of either.
  follow_form_list(factor);
  // 6 and 7. Switching the pets on and off; nothing more without pets.
  if (!switch_pets(factor)) return finish();
  // 8. Full-screen spaces.
  PetClock::time_point now = env_.now();
  // Must come before query_screens: a change here makes that query due at once, in the same pass.
  follow_fullscreen(now);
  // 9. Presentations hide the pets.
  if (hide_for_presentations(now)) return finish();

  // 10. Mood.
  run_probes(now);
  const PetMood pass_mood = mood();
  shared_.mood.store(uint8_t(pass_mood), std::memory_order_relaxed);

  // 11. Screens.
  query_screens(now);
  // Without a known screen nothing can be placed, so the query is tried again after a quarter of a
  // second.
  if (!screens_) {
    hidden_ = false;
    wait_and_end(250ms);
    return finish();
  }

  // 12 and 13. Time, and what holds for every pet in this pass.
  const PassView view = read_pass(napping, pass_mood);

  // 14. Every pet.
  std::vector<PetUpdate> updates;
  // The pet that needs the next pass soonest sets the pace for all, within 0.016 to 0.25 s.
  double delay = 0.25;
  for (size_t p = 0; p < pets_.size(); ++p) {
    if (auto d = update_pet(p, view, updates)) delay = std::min(delay, *d);
  }
  delay = std::max(delay, 0.016);

  // 15 and 16. The updates go out; the loop waits until the next pass.
  if (!updates.empty()) port_.apply_pet_updates(std::move(updates));
  last_delay_ = from_seconds(delay);
  // Counted from the start of movement in read_pass, so the work itself is part of the delay: with
  // 0.033 s wanted and 0.010 s used, 0.023 s remain. When the work took longer, there is no wait.
  const PetClock::time_point wake = time_mark_ + from_seconds(delay);
  const PetClock::time_point after = env_.now();
  if (wake > after) env_.wait(wake - after);
  return finish();
}

// The check and the change share one with() call. The event goes out after it has returned, and
// only when this call ended the nap.
NapState PetLoop::end_timed_nap() {
  bool ended = false;
  NapState nap = shared_.nap.with([&](NapState& n) {
    if (n.kind == NapState::Kind::timed && env_.now_secs() >= n.ends_at) {
      n = NapState::awake();
      ended = true;
    }
    return n;
  });
  if (ended && env_.emit_nap) env_.emit_nap(nap);
  return nap;
}

// Adds one count when at least 60 s have passed, then starts again from now, so a gap of ten
// minutes adds one and not ten. Without pets the mark moves along, so that time is not counted
// later.
void PetLoop::count_minutes(PetClock::time_point now) {
  if (had_pets_) {
    if (now - minutes_mark_ >= 60s) {
      env_.count("pet.minutes");
      minutes_mark_ = now;
    }
  } else {
    minutes_mark_ = now;
  }
}

// An asked-for reload throws away all pets and forms, so files are read anew even if the ids are
// the same. A mere change of list or size keeps what can be reused.
void PetLoop::follow_form_list(double factor) {
  std::vector<std::string> ids = read_form_list();
  // exchange takes the request and clears it in one step, so a request made during this pass stays
  // for the next.
  if (shared_.reload->exchange(false)) {
    current_forms_ = ids;
    if (had_pets_) {
      port_.close_all_pets();
      clear_forms();
      pets_.clear();
    }
    // Makes switch_pets build the pets again in this same pass, if they are active.
    had_pets_ = false;
  } else if (ids != current_forms_ || std::abs(factor - last_scale_) > kScaleEpsilon) {
    const bool resized = std::abs(factor - last_scale_) > kScaleEpsilon;
    current_forms_ = ids;
    if (had_pets_) reconcile_pets(factor);
    if (resized && screens_ && !pets_.empty()) {
      // The pets' widths changed, so a screen may have become too narrow or wide enough, and
      // positions may lie past an edge.
      refloor_all(roam_at_query_);
      for (auto& pet : pets_) pet.last_sent.reset();
    }
  }
}

// True when there are pets to move and the pass may go on. Otherwise this has already waited, and
// the caller must just finish.
bool PetLoop::switch_pets(double factor) {
  const bool active = shared_.get(shared_.active);
  if (active && !had_pets_) {
    // had_pets_ stays false on failure, so the next pass tries again after a second.
    if (!reconcile_pets(factor)) {
      wait_and_end(1s);
      return false;
    }
    port_.show_all_pets(true);
    for (auto& pet : pets_) pet.last_sent.reset();
    // An empty value differs from both true and false, so follow_fullscreen will tell the port the
    // state anew.
    fullscreen_sent_.reset();
    hidden_ = false;
    had_pets_ = true;
  } else if (!active && had_pets_) {
    port_.close_all_pets();
    clear_forms();
    pets_.clear();
    screens_.reset();
    had_pets_ = false;
    wait_and_end(until_nap_ends());
    return false;
  } else if (!active) {
    // Nothing shows: only a change from the module or a nap's end wakes it.
    wait_and_end(until_nap_ends());
    return false;
  }
  // A changed list goes through reconcile_pets in follow_form_list too, and that may leave no
  // pets.
  if (pets_.empty()) {
    wait_and_end(250ms);
    return false;
  }
  return true;
}

void PetLoop::follow_fullscreen(PetClock::time_point now) {
  const bool in_fullscreen = shared_.get(shared_.in_fullscreen);
  if (fullscreen_sent_ != in_fullscreen) {
    port_.set_in_fullscreen(in_fullscreen);
    // query_screens waits 10 s between queries; moving the last one back by 10 s makes it due now.
    last_query_ = now - 10s;
    fullscreen_sent_ = in_fullscreen;
  }
}

// Mirroring hides the pets by itself. A full-screen window does so only while the display is also
// kept awake. The probes run every two seconds and their answers hold in between.
bool PetLoop::hide_for_presentations(PetClock::time_point now) {
  if (now >= probed_.due_presentation) {
    probed_.due_presentation = now + 2s;
    const bool fullscreen = probes_.fullscreen_front_window().has_value();
    probed_.mirrored = probes_.any_display_mirrored();
    // The second probe is asked only when there is a full-screen window, since its answer counts
    // only then.
    probed_.assertion = fullscreen && probes_.display_kept_awake();
    if (fullscreen != probed_.fullscreen) last_query_ = now - 10s;
    probed_.fullscreen = fullscreen;
  }
  const bool hide = probed_.mirrored || (probed_.fullscreen && probed_.assertion);
  if (hide != hidden_) {
    port_.set_pets_hidden(hide);
    for (auto& pet : pets_) {
      pet.last_sent.reset();
      // A drag must not outlast a change of visibility, or the pet would still count as held.
      pet.pointer.dragging = false;
    }
    hidden_ = hide;
  }
  if (hidden_) {
    // Nothing moves until the next look at the displays, a change from the
    // module or a nap's end.
    PetClock::duration wait = probed_.due_presentation - env_.now();
    // The earlier of the two ends the wait; a due time already past gives zero below, not a
    // negative wait.
    if (auto nap = until_nap_ends()) wait = std::min(wait, *nap);
    wait_and_end(std::max(wait, PetClock::duration::zero()));
    for (auto& pet : pets_) pet.pointer.reset();
  }
  return hidden_;
}

// Gathers once what all pets share, so they see the same time, pointer and settings within a pass.
PetLoop::PassView PetLoop::read_pass(bool napping, PetMood pass_mood) {
  const PetClock::time_point now = env_.now();
  // Limits one step to a quarter of a second: after a stall of 2 s pets move on by 0.25 s and do
  // not leap. A negative step becomes zero.
  const double dt = std::clamp(seconds(now - time_mark_), 0.0, 0.25);
  time_mark_ = now;
  const double t = seconds(now - start_);

  PassView view;
  const bool wander = shared_.get(shared_.wander);
  const bool focus = shared_.get(shared_.focus);
  const bool react = shared_.get(shared_.react_pointer);
  const bool fade = shared_.get(shared_.fade_under_pointer);
  view.drag = shared_.get(shared_.drag);
  view.roam = shared_.get(shared_.roam_screens);
  view.mood = pass_mood;
  view.quiet = napping || focus;
  PointerPass& pointer_pass = view.pointer;
  pointer_pass.input = port_.take_pointer_input();
  // The pointer's place is asked for only when a setting needs it, while the input above is taken
  // in every pass.
  if (react || fade || view.drag) {
    if (auto p = probes_.pointer_location()) pointer_pass.pointer = PointerPoint{p->x, p->y};
  }
  pointer_pass.t = t;
  pointer_pass.dt = dt;
  pointer_pass.mode = pass_mode(napping, wander, focus);
  pointer_pass.focus = focus;
  pointer_pass.napping = napping;
  pointer_pass.react_pointer = react;
  pointer_pass.fade_under_pointer = fade;
  view.alert = shared_.alert.get();
  return view;
}

// Moves one pet and adds an update if it looks different. Returns the delay the pet wants, or
// nothing if its form is not cached or no screen is wide enough; such a pet does not shorten the
// pass.
std::optional<double> PetLoop::update_pet(size_t p, const PassView& view, std::vector<PetUpdate>& updates) {
  const PointerPass& pointer_pass = view.pointer;
  Pet& pet = pets_[p];
  auto cached = cache_.find(pet.form_id);
  if (cached == cache_.end()) return std::nullopt;
  LoadedForm& form = cached->second.form;
  const double w = form.size.width, h = form.size.height;
  // Pets may be made before any screen is known, so floors and place are filled in here on first
  // need.
  if (!pet.floors) {
    pet.floors = filter_floors(*screens_, view.roam, w);
    if (!pet.floors) return std::nullopt;
  }
  if (!pet.motion) pet.motion = place_pet(*pet.floors, p, pets_.size());
  PetMotion& m = *pet.motion;

  // The pointer first (it may pick the pet up), then the pet's own motion.
  PointerOutcome touch =
      react_to_pointer({pet.pointer, m, pet.opacity, *pet.floors, h, pet.pet_no}, pointer_pass, pet.rng);
  if (touch.dragged) env_.count("pet.dragged");
  if (touch.startled) env_.count("pet.startled");
  if (touch.petted) env_.count("pet.petted");
  // While the pet is held the pointer code decides where it is; a step here would pull it away.
  if (m.action != PetAction::Dragged) {
    step_motion(m, form.motion, *pet.floors, {pointer_pass.dt, pointer_pass.mode, view.mood, touch.attention},
                pet.rng);
  }

  // What the pet looks like now.
  const PetScreen& screen = pet.floors->screens[m.screen];
  const bool dragged = m.action == PetAction::Dragged;
  bool in_box = false;
  if (pointer_pass.pointer) {
    // The pointer's height above the pet's feet, with y growing upwards. The box reaches 60 past
    // the sides and top and 30 below: a pet 112.5 wide at x 100 is near from x 40 to 272.5.
    const double above = pointer_pass.pointer->y - (screen.floor + m.height);
    in_box = pointer_pass.pointer->x > m.x - 60 && pointer_pass.pointer->x < m.x + w + 60 && above > -30 &&
             above < h + 60;
  }
  const bool interactive = view.drag && !pointer_pass.napping && !pointer_pass.focus && (dragged || in_box);
  auto bubble = bubble_text(view.alert, p, touch.petted_now, m.action, view.quiet, view.mood);
  const uint64_t frame = frame_index(m, form.motion);

  // Holds rounded values, so changes too small to see cause no update: x 100.2 and 100.4 are both
  // 100, and opacity is compared in whole percent.
  LastSent now_sent;
  now_sent.bubble = bubble;
  now_sent.frame = frame;
  now_sent.left = screen.left;
  now_sent.right = screen.right;
  now_sent.floor = screen.floor;
  now_sent.top = screen.top;
  // Zero for a held pet, so its changing position alone sends nothing during a drag.
  now_sent.x = dragged ? 0 : int32_t(std::lround(m.x));
  now_sent.height = dragged ? 0 : int32_t(std::lround(m.height));
  now_sent.facing = m.facing;
  now_sent.opacity = int(std::lround(std::clamp(pet.opacity, 0.0, 1.0) * 100));
  now_sent.interactive = interactive;

  // An update only when something changed, and only with an image to show.
  if (!pet.last_sent || *pet.last_sent != now_sent) {
    // Without an image last_sent stays as it was, so the next pass tries again.
    if (auto image = frame_image(cached->second, pet.last_sent, frame)) {
      PetUpdate u;
      u.bubble = bubble;
      u.frame = std::move(*image);
      u.pet_no = pet.pet_no;
      u.x = m.x;
      u.height = m.height;
      u.screen = screen;
      u.opacity = pet.opacity;
      u.form_no = pet.form_no;
      u.facing = m.facing;
      u.interactive = interactive;
      updates.push_back(std::move(u));
      pet.last_sent = now_sent;
    }
  }

  // How soon this pet needs the next pass: sooner while the pointer is near.
  double d = action_delay(m.action, form.motion, view.mood, m.flee);
  // Takes the minimum, so a fast animation is not slowed. A sitting pet asks for 0.25 s, but 0.1 s
  // while it reacts to a distant pointer and 0.033 s to a near one.
  if (pointer_pass.react_pointer) {
    d = std::min(d, pointer_near(pet.pointer, m.x, w, h) || in_box ? 0.033 : 0.1);
  } else if (view.drag) {
    d = std::min(d, in_box ? 0.033 : 0.1);
  } else if (pointer_pass.fade_under_pointer) {
    d = std::min(d, 0.1);
  }
  if (!touch.opacity_settled) d = std::min(d, 0.033);
  return d;
}

// Picks the cheapest way to name the frame: keep what the window shows, point to a prepared image,
// or send a decoded one. The result is empty when decoding fails.
std::optional<PetFrame> PetLoop::frame_image(CachedForm& cached, const std::optional<LastSent>& last,
                                             uint64_t frame) {
  const auto& warm = cached.form.warm;
  if (last && last->frame == frame) return FrameKeep{};
  // Light forms have a single prepared image, at position 0; other warm frames go on to
  // decoded_frame.
  if (cached.light && !warm.empty() && frame == warm.front()) return FramePrepared{0};
  if (auto at = std::find(warm.begin(), warm.end(), frame); !cached.light && at != warm.end()) {
    return FramePrepared{size_t(at - warm.begin())};
  }
  if (auto decoded = decoded_frame(cached, frame)) return *decoded;
  return std::nullopt;
}

std::optional<PetImageRef> PetLoop::decoded_frame(CachedForm& cached, uint64_t frame) {
  LoadedForm& form = cached.form;
  // Frames that are not prepared are decoded straight to the size they show
  // at, so they cost little to keep and nothing to scale when drawn.
  const auto width = uint32_t(std::max(1.0, std::ceil(form.size.width - 1e-9)));
  const auto height = uint32_t(std::max(1.0, std::ceil(form.size.height - 1e-9)));
  const bool warm = std::find(form.warm.begin(), form.warm.end(), frame) != form.warm.end();
  // Warm frames get here only in light mode. They stay pinned to their form, apart from the shared
  // store, and are used only if their size still fits.
  if (warm) {
    auto pinned = cached.pinned.find(frame);
    if (pinned != cached.pinned.end() && pinned->second->width == width && pinned->second->height == height) {
      return pinned->second;
    }
  }
  if (auto kept = decoded_.find(cached.form_no, frame, width, height)) return kept;
  auto image = decode_frame_at(form, frame, width, height);
  if (!image) return std::nullopt;
  if (warm) {
    cached.pinned[frame] = *image;
  } else {
    decoded_.keep(cached.form_no, frame, *image);
  }
  return image;
}

void PetLoop::refloor_all(bool roam) {
  for (auto& pet : pets_) {
    auto cached = cache_.find(pet.form_id);
    if (cached == cache_.end()) continue;
    auto floors = filter_floors(*screens_, roam, cached->second.form.size.width);
    // When no screen fits, the pet keeps the floors it had.
    if (!floors) continue;
    // A pet's motion holds an index into the screens of its floors, so it must be fitted to the
    // new list along with the swap.
    if (pet.motion) clamp_to_floors(*floors, *pet.motion);
    pet.floors = std::move(floors);
  }
}

void PetLoop::query_screens(PetClock::time_point now) {
  const bool roam = shared_.get(shared_.roam_screens);
  // Asks at most every 10 s unless roaming changed, no screens are known, or another step moved
  // last_query_ back.
  if (screens_ && now - last_query_ < 10s && roam == roam_at_query_) return;
  auto reply = port_.screen_query(shared_.get(shared_.in_fullscreen));
  if (reply) {
    const bool keep = screens_ && roam == roam_at_query_ && same_screens(*screens_, *reply);
    if (!keep) {
      for (auto& pet : pets_) {
        auto cached = cache_.find(pet.form_id);
        if (cached == cache_.end()) continue;
        auto floors = filter_floors(*reply, roam, cached->second.form.size.width);
        // A pet whose own floors did not change is left alone, even if some other screen did.
        if (!floors || (pet.floors && same_floors(*pet.floors, *floors))) continue;
        if (pet.motion) clamp_to_floors(*floors, *pet.motion);
        pet.floors = std::move(floors);
      }
      screens_ = std::move(reply);
      roam_at_query_ = roam;
    }
  }
  // Set without a reply too: known screens then stay in use for another 10 s, while unknown ones
  // are asked for in every pass.
  last_query_ = now;
}

void PetLoop::run_probes(PetClock::time_point now) {
  if (now >= probed_.due_5s) {
    probed_.due_5s = now + 5s;
    probed_.idle = probes_.idle_seconds();
    auto ticks = probes_.cpu_ticks();
    // Load is the change between two tick readings, so the first one gives none. A counter that
    // went backwards counts as no change.
    if (ticks && probed_.previous_ticks) {
      const CpuTicks& before = *probed_.previous_ticks;
      const uint64_t busy = ticks->busy > before.busy ? ticks->busy - before.busy : 0;
      const uint64_t total = ticks->total > before.total ? ticks->total - before.total : 0;
      const double fraction = total > 0 ? double(busy) / double(total) : 0;
      // Smooths short peaks: a load of 0.5 followed by a fully busy interval gives 0.35 + 0.3 =
      // 0.65, still below the 0.75 that mood asks for.
      probed_.load = probed_.load ? 0.7 * *probed_.load + 0.3 * fraction : fraction;
    }
    probed_.previous_ticks = ticks;
    probed_.hot = probes_.hot();
  }
  if (now >= probed_.due_60s) {
    probed_.due_60s = now + 60s;
    probed_.hour = probes_.local_hour();
  }
  if (now >= probed_.due_300s) {
    probed_.due_300s = now + 300s;
    probed_.free_ratio = probes_.startup_free_ratio();
  }
}

// Picks one mood in a fixed order: asleep, busy, disk full, night, normal. Each counts only if its
// flag is set, and a probe without an answer rules its mood out.
PetMood PetLoop::mood() const {
  const bool map_away = shared_.get(shared_.map_flags[0]);
  const bool map_busy = shared_.get(shared_.map_flags[1]);
  const bool map_disk = shared_.get(shared_.map_flags[2]);
  const bool map_night = shared_.get(shared_.map_flags[3]);
  // Three minutes without input.
  const bool away = map_away && probed_.idle && *probed_.idle >= 180;
  if (probed_.load && *probed_.load >= 0.75) {
    if (away) return PetMood::asleep;
    if (map_busy) return PetMood::busy;
  } else {
    if (away) return PetMood::asleep;
    // Below the load limit, a hot machine still counts as busy.
    if (map_busy && probed_.hot) return PetMood::busy;
  }
  if (map_disk && probed_.free_ratio && *probed_.free_ratio < 0.1) return PetMood::disk_full;
  // The night wraps past midnight: 23, then 0 to 4.
  if (map_night && probed_.hour && (*probed_.hour >= 23 || *probed_.hour <= 4)) return PetMood::night;
  return PetMood::normal;
}

// Makes pets_ match current_forms_ at this scale, reusing pets and forms where it can. The order
// is needed: cached forms are presented again first, pets are built next, and windows and forms
// left over go last. True if at least one pet exists.
bool PetLoop::reconcile_pets(double factor) {
  const std::set<std::string> distinct(current_forms_.begin(), current_forms_.end());
  // Counts different forms, not pets: "fox, fox, cat" is two and stays in full mode.
  const bool light = distinct.size() >= 3;
  for (auto& [id, cached] : cache_) {
    if (cached.light != light || std::abs(cached.scale - factor) > kScaleEpsilon) {
      if (present_form(port_, cached.form_no, cached.form, light, factor)) {
        cached.light = light;
        cached.scale = factor;
        // Pinned images were decoded for the old size.
        cached.pinned.clear();
      }
    }
  }
  std::vector<Pet> old = std::move(pets_);
  pets_.clear();
  const size_t n = current_forms_.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& id = current_forms_[i];
    // Each old pet taken is removed from the list, so two entries of the same id get two different
    // pets. A reused pet keeps its number, place and random state.
    auto reuse = std::find_if(old.begin(), old.end(), [&](const Pet& p) { return p.form_id == id; });
    if (reuse != old.end()) {
      Pet pet = std::move(*reuse);
      *reuse = std::move(old.back());
      old.pop_back();
      pet.last_sent.reset();
      pets_.push_back(std::move(pet));
      continue;
    }
    auto cached = cache_.find(id);
    if (cached == cache_.end()) {
      auto loaded = load_form(env_.forms_dir, id);
      // A form that fails is skipped and the other entries still get their pets.
      if (!loaded.ok()) continue;
      const uint32_t form_no = take_form_no();
      LoadedForm form = std::move(loaded).value();
      if (!present_form(port_, form_no, form, light, factor)) continue;
      cached = cache_.emplace(id, CachedForm{std::move(form), factor, form_no, light}).first;
    }
    const uint64_t pet_no = take_pet_no();
    if (!port_.register_pet(pet_no, cached->second.form_no)) continue;
    Pet pet;
    pet.form_id = id;
    pet.pet_no = pet_no;
    pet.form_no = cached->second.form_no;
    if (screens_) pet.floors = filter_floors(*screens_, roam_at_query_, cached->second.form.size.width);
    if (pet.floors) pet.motion = place_pet(*pet.floors, i, n);
    // The pet number makes pets of the same form behave differently; the last bit is set so that
    // the state cannot start at zero.
    pet.rng = ((pet_no * kGolden) ^ env_.seed) | 1;
    pets_.push_back(std::move(pet));
  }
  for (const Pet& pet : old) port_.remove_pet_window(pet.pet_no);
  for (auto it = cache_.begin(); it != cache_.end();) {
    const uint32_t form_no = it->second.form_no;
    // This also drops a form that was just loaded but whose pet could not be registered.
    const bool used = std::any_of(pets_.begin(), pets_.end(), [&](const Pet& p) { return p.form_no == form_no; });
    if (used) {
      ++it;
      continue;
    }
    port_.remove_form_images(form_no);
    // Its decoded frames would otherwise stay behind under a number no pet uses.
    decoded_.forget(form_no);
    it = cache_.erase(it);
  }
  return !pets_.empty();
}

}  // namespace tw
