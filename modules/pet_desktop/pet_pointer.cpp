#include "modules/pet_desktop/pet_pointer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tw {

namespace {

constexpr double kTrailSeconds = 2.0;
constexpr double kStartleWindow = 0.35;
constexpr double kStartleSpeed = 900;  // points per second
constexpr double kStrokeWindow = 1.6;
constexpr double kStrokeStep = 10;
constexpr double kHoverDwell = 0.7;
constexpr double kHoverWindow = 0.4;
constexpr double kRestingSpeed = 350;
constexpr double kAwayToForget = 2.5;

double path_length(const std::vector<PointerSample>& samples) {
  double length = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    length += std::hypot(samples[i].x - samples[i - 1].x, samples[i].y - samples[i - 1].y);
  }
  return length;
}

// Back-and-forth moves in a list of x values, newest first.
int reversals(const std::vector<double>& xs) {
  if (xs.empty()) return 0;
  double ref = xs[0];
  int dir = 0, count = 0;
  for (size_t i = 1; i < xs.size(); ++i) {
    double v = xs[i];
    if (dir == 0) {
      if (std::abs(v - ref) >= kStrokeStep) {
        dir = v > ref ? 1 : -1;
        ref = v;
      }
    } else if ((dir > 0 && v > ref) || (dir < 0 && v <= ref)) {
      ref = v;
    } else if (std::abs(v - ref) >= kStrokeStep) {
      ref = v;
      dir = -dir;
      ++count;
    }
  }
  return count;
}

// Presses and releases: a press held on the pet carries it to the pointer's
// drop spot; a release drops it there; a pet still carried without a press
// (the press went elsewhere) drops where it is.
void follow_press(PointerPet& pet, const PetInput& in, PointerOutcome& out, uint64_t& rng) {
  PointerState& st = pet.state;
  PetMotion& m = pet.motion;
  const double h = pet.height;
  const bool mine = in.pet_no == pet.pet_no;
  if (mine && in.kind == PetInput::held) {
    if (!st.dragging) {
      st.dragging = true;
      st.press_x = in.x;
      st.press_y = in.y;
    }
    DropSpot spot = find_drop_spot(pet.floors, h, in.x, in.y);
    if (m.action == PetAction::Dragged && std::abs(spot.x - m.x) >= 12) m.facing = spot.x > m.x;
    m.screen = spot.screen;
    m.x = spot.x;
    m.height = spot.height;
    m.hang = 0;
    m.jump = false;
    m.flee = 0;
    m.run_time = 0;
    m.action = PetAction::Dragged;
    st.reset();
  } else if (mine && in.kind == PetInput::released) {
    const bool was = st.dragging;
    st.dragging = false;
    drop_pet(m, pet.floors, h, in.x, in.y, rng);
    double moved = was ? std::hypot(in.x - st.press_x, in.y - st.press_y) : 0;
    out.dragged = moved > 8 || m.height > 0;
    st.reset();
  } else if (m.action == PetAction::Dragged) {
    st.dragging = false;
    const PetScreen& s = pet.floors.screens[m.screen];
    drop_pet(m, pet.floors, h, m.x, s.floor + m.height, rng);
  }
}

// The pet's box on the floor and its size, as the reactions measure it.
struct Box {
  double x = 0, w = 0, h = 0;
};

// A fast sweep right across the pet within the startle window, at its
// height; none while the cooldown runs. Says which way it went.
std::optional<bool> swept_across(const PointerState& st, double t, Box box) {
  if (t < st.startle_cooldown) return std::nullopt;
  std::vector<PointerSample> kept;
  for (auto it = st.trail.rbegin(); it != st.trail.rend(); ++it) {
    if (t - it->t > kStartleWindow || it->y < -20 || it->y > box.h + 30) break;
    kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());
  if (kept.size() < 2) return std::nullopt;
  const PointerSample& first = kept.front();
  const PointerSample& last = kept.back();
  const double span = last.t - first.t;
  const bool rightwards = first.x < box.x && last.x > box.x + box.w && span > 0;
  const bool leftwards = first.x > box.x + box.w && last.x < box.x && span > 0;
  if ((rightwards || leftwards) && std::abs(last.x - first.x) / span >= kStartleSpeed) return rightwards;
  return std::nullopt;
}

// Stroking: three back-and-forth moves over the pet's middle within the
// stroke window make it petted for four seconds.
void notice_stroking(PointerState& st, double t, Box box) {
  std::vector<double> xs;
  for (auto it = st.trail.rbegin(); it != st.trail.rend(); ++it) {
    if (t - it->t > kStrokeWindow || it->x < box.x + 0.15 * box.w || it->x > box.x + box.w - 0.15 * box.w ||
        it->y < 0.1 * box.h || it->y > 0.95 * box.h) {
      break;
    }
    xs.push_back(it->x);
  }
  if (reversals(xs) >= 3) {
    st.petted_until = t + 4;
    st.attentive = true;
  }
}

// A pointer resting beside the pet for a while makes it attentive; one away
// long enough makes it forget.
void follow_hover(PointerState& st, const PointerSample& now, double t, Box box) {
  const bool inside = now.x > box.x - 90 && now.x < box.x + box.w + 90 && now.y > -40 && now.y < box.h + 60;
  if (inside) {
    st.far = false;
    if (!st.near) {
      st.near = true;
      st.near_since = t;
    }
    if (t - st.near_since >= kHoverDwell) {
      std::vector<PointerSample> recent;
      for (const auto& s : st.trail) {
        if (t - s.t <= kHoverWindow) recent.push_back(s);
      }
      double span = recent.size() >= 2 ? recent.back().t - recent.front().t : 0;
      if (recent.size() < 2 || span <= 0 || path_length(recent) / span < kRestingSpeed) st.attentive = true;
    }
  } else {
    st.near = false;
    if (!st.far) {
      st.far = true;
      st.far_since = t;
    }
    if (t - st.far_since >= kAwayToForget) st.attentive = false;
  }
}

// The pointer's sample joins the trail; a sweep startles the pet, else
// stroking pets it; then hovering. What the pet pays attention to.
Attention watch_pointer(PointerState& st, const PointerSample& now, const PointerPass& pass, Box box,
                        PointerOutcome& out) {
  st.trail.push_back(now);
  while (!st.trail.empty() && pass.t - st.trail.front().t > kTrailSeconds) st.trail.pop_front();

  const std::optional<bool> swept = swept_across(st, pass.t, box);
  if (swept) {
    st.reset();
    st.startle_cooldown = pass.t + 6;
    out.startled = pass.mode == PetMode::roam;
  } else {
    notice_stroking(st, pass.t, box);
  }
  follow_hover(st, now, pass.t, box);
  return swept ? Attention::startled(*swept) : st.attentive ? Attention::attentive() : Attention{};
}

// The pet fades while the pointer is over it and comes back when it leaves,
// a step per pass.
void fade_under(double& opacity, const std::optional<PointerSample>& now, const PointerPass& pass, Box box,
                PointerOutcome& out) {
  if (pass.fade_under_pointer && now && now->x >= box.x && now->x <= box.x + box.w && now->y >= 0) {
    out.opacity_target = now->y <= box.h ? 0.3 : 1.0;
  }
  const double step = 3.5 * pass.dt;
  if (opacity < out.opacity_target) opacity = std::min(opacity + step, out.opacity_target);
  else opacity = std::max(opacity - step, out.opacity_target);
  out.opacity_settled = opacity == out.opacity_target;
}

}  // namespace

void PointerState::reset() {
  near = false;
  far = false;
  trail.clear();
  petted_until = 0;
  startle_cooldown = 0;
  attentive = false;
}

bool pointer_near(const PointerState& state, double x, double w, double h) {
  if (state.trail.empty()) return false;
  const PointerSample& s = state.trail.back();
  return s.x > x - 320 && s.x < x + w + 320 && s.y > -80 && s.y < h + 200;
}

PointerOutcome react_to_pointer(PointerPet pet, const PointerPass& pass, uint64_t& rng) {
  PointerOutcome out;
  PointerState& st = pet.state;
  PetMotion& m = pet.motion;

  // Presses and releases; a carried pet does nothing else.
  follow_press(pet, pass.input, out, rng);
  if (m.action == PetAction::Dragged) {
    pet.opacity = 1;
    return out;
  }

  // Sweeps, strokes and hovering, measured from the pet's bottom.
  const PetScreen& screen = pet.floors.screens[m.screen];
  const Box box{m.x, pet.floors.width, pet.height};
  std::optional<PointerSample> now;
  if (pass.pointer) now = PointerSample{pass.t, pass.pointer->x, pass.pointer->y - (screen.floor + m.height)};
  if (pass.react_pointer && now) {
    out.attention = watch_pointer(st, *now, pass, box, out);
  } else {
    double cooldown = st.startle_cooldown;
    st.reset();
    st.startle_cooldown = cooldown;
  }

  // Fading under the pointer.
  fade_under(pet.opacity, now, pass, box, out);

  // Petting, counted once for each time it starts.
  out.petted_now = !pass.focus && !pass.napping && st.petted_until > pass.t;
  if (out.petted_now && !st.petted_counted) {
    st.petted_counted = true;
    out.petted = true;
  } else if (!out.petted_now) {
    st.petted_counted = false;
  }
  return out;
}

}  // namespace tw
