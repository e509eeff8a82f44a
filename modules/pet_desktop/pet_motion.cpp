/*
 * Advances one pet by one time step, and works out where pets start, where dropped pets land and
 * which frame is shown. step_motion builds a Stepper for one pass: step() turns mode, mood and
 * attention into flags, counts the timers down, and hands over to the current action, which moves
 * the pet and may choose the next action. Lasting state lives in PetMotion, where pos and aux
 * change meaning with the action, so a change of action needs a matching pos. Random draws come
 * from the caller's generator in code order, so an added or moved draw changes later choices for
 * the same seed.
 */
#include "modules/pet_desktop/pet_motion.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tw {

namespace {

using A = PetAction;

constexpr double kHop = 160;  // vertical speed of a hop down, points per second

double mood_factor(PetMood mood) {
  switch (mood) {
    case PetMood::night: return 0.7;
    case PetMood::busy: return 1.8;
    default: return 1.0;
  }
}

// Scales standing and sitting times. A stand of 4 to 12 s after braking becomes 1.2 to 3.6 s when
// busy and 8 to 24 s at night.
double rest_factor(PetMood mood) {
  switch (mood) {
    case PetMood::night:
    case PetMood::disk_full: return 2.0;
    case PetMood::busy: return 0.3;
    default: return 1.0;
  }
}

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Whether the cycle position passed frame e (of a cycle of w frames) between p0 and p1.
bool passes(double p0, double p1, double e, double w) {
  // Compares the number of whole cycles completed since e. With w 30 and e 6, moving from 5.5 to
  // 6.3 gives floors of -1 and 0, so e was passed. Landing exactly on e counts, starting on it
  // does not.
  return std::floor((p1 - e) / w) > std::floor((p0 - e) / w);
}
// Distance travelled beyond the latest e, used as the start of the next clip so that a switch
// loses no fraction of a frame. For p1 66.3, e 6 and w 30 it is 0.3.
double past(double p1, double e, double w) { return p1 - (e + w * std::floor((p1 - e) / w)); }

// One pass of a pet's step: its form, floors, the pass's flags and its draws.
class Stepper {
 public:
  Stepper(PetMotion& m, const Motion& form, const PetFloors& floors, const StepInput& in, uint64_t& rng)
      : m_(m), f_(form), floors_(floors), in_(in), rng_(rng), dt_(in.dt) {}

  void step() {
    // A fall goes before everything else: mode, mood and attention have no effect on it, and the
    // timers stand still until the pet lands.
    if (m_.action == A::Fall) return fall();
    const bool quiet_mode = in_.mode == PetMode::retreat || in_.mode == PetMode::stay_quiet;
    const Attention att = quiet_mode ? Attention{} : in_.attention;
    startled_ = att.kind == Attention::Kind::startled;
    attentive_ = att.kind == Attention::Kind::attentive;
    const bool asleep = in_.mood == PetMood::asleep;
    const bool night_or_asleep = in_.mood == PetMood::night || asleep;
    in_air_ = m_.height > 0;
    if (in_air_) {
      // Attention holds at least 4 s of hang time, so a pet that is up does not come down while
      // the pointer keeps it attentive.
      m_.hang = attentive_ ? std::max(m_.hang, 4.0) : std::max(m_.hang - dt_, 0.0);
      if (startled_) {
        m_.facing = att.right;
        m_.hang = 0;
        switch (m_.action) {
          case A::Sit:
          case A::Idle: set(A::StandUp, 0); break;
          // StandUp plays the sit clip backwards, so the position is mirrored to keep the pose.
          // With 65 sit frames, a pet at 10 goes on from 55, which shows frame 64 - 55 = 9.
          case A::SitDown: set(A::StandUp, std::max(double(f_.sit_frames) - m_.pos, 0.0)); break;
          case A::Stand: return fall_from(kHop);
          default: break;
        }
      }
      // While the pet is up, stay_ means holding its place there and down_ means finishing the
      // current pose and then falling; exactly one of them is set.
      down_ = startled_ || m_.hang == 0 || quiet_mode;
      stay_ = !down_;
      rest_ = false;
      sleepy_ = !down_ && night_or_asleep;
      retreat_ = false;
    } else {
      if (startled_ && in_.mode == PetMode::roam && m_.action != A::LieDown && m_.action != A::Sleep &&
          m_.action != A::Wake) {
        startle(att.right);
      }
      switch (in_.mode) {
        case PetMode::stay:
        case PetMode::stay_quiet: stay_ = true; break;
        case PetMode::roam: stay_ = attentive_ || asleep; break;
        // Here stay_ means that the pet should not walk on. A retreating pet reaches that state at
        // the left corner, which lets it sit and lie down there.
        case PetMode::retreat: stay_ = at_corner() || attentive_ || asleep; break;
      }
      // A pending jump suspends the retreat until the pet has arrived on the other screen.
      retreat_ = in_.mode == PetMode::retreat && !stay_ && !m_.jump;
      rest_ = stay_ && quiet_mode;
      sleepy_ = rest_ || night_or_asleep;
      // Without a stop clip the pet cannot brake and turn through Stand, so it turns left in
      // mid-walk; otherwise it would keep walking right.
      if (retreat_ && m_.action == A::Walk && f_.stop_advance.empty()) m_.facing = false;
      if (in_.mood == PetMood::normal && in_.mode == PetMode::roam && m_.action == A::Walk && !stay_) {
        m_.run_cooldown = std::max(m_.run_cooldown - dt_, 0.0);
      }
    }
    // Both timers stop at exactly 0, which the comparisons with 0 in run() depend on.
    m_.flee = std::max(m_.flee - dt_, 0.0);
    m_.run_time = std::max(m_.run_time - dt_, 0.0);
    action();
  }

 private:
  PetMotion& m_;
  const Motion& f_;
  const PetFloors& floors_;
  const StepInput& in_;
  uint64_t& rng_;
  const double dt_;
  bool startled_ = false, attentive_ = false, in_air_ = false, down_ = false;
  bool stay_ = false, rest_ = false, sleepy_ = false, retreat_ = false;

  double u() { return draw_unit(rng_); }
  const PetScreen& screen() const { return floors_.screens[m_.screen]; }
  double w() const { return floors_.width; }
  double d() const { return m_.facing ? 1.0 : -1.0; }
  bool can_run() const { return f_.run_frames != 0; }
  bool busy() const { return in_.mood == PetMood::busy; }
  bool has_lie_and_sleep() const { return f_.lie_frames != 0 && f_.sleep_frames != 0; }
  bool within() const { return m_.x >= screen().left && m_.x + w() <= screen().right; }
  double to_edge() const { return m_.facing ? screen().right - (m_.x + w()) : m_.x - screen().left; }
  bool at_corner() const {
    // Braking starts at one point of the walk cycle only, so up to a whole cycle may pass first.
    // With 30 frames at 24 fps and 80 points per second that is 100 points, and the corner reaches
    // 104 points from the left edge.
    double stopping = std::max(sum(f_.stop_advance), double(f_.walk_frames) * f_.walk_speed / f_.fps);
    return m_.x - screen().left <= stopping + 4;
  }
  // std::clamp needs its lower bound not to exceed the upper one, so this relies on each screen
  // being at least as wide as the pet.
  void clamp_x() { m_.x = std::clamp(m_.x, screen().left, screen().right - w()); }
  // The caller gives pos in the new action's unit: clip frames, seconds left or vertical speed.
  // aux and phase keep their old values and must be set separately where the new action reads
  // them.
  void set(A action, double pos) {
    m_.action = action;
    m_.pos = pos;
  }
  void turn() {
    m_.facing = !m_.facing;
    // A jump left pending would carry the pet off the opposite edge without a new draw.
    m_.jump = false;
  }
  void fall_from(double v) {
    set(A::Fall, v);
    m_.bounces = 0;
  }
  void walk_for(double time) { set(A::Walk, time); }
  double new_walk_time() { return 12 + 28 * u(); }

  void startle(bool right) {
    m_.flee = 4 + 3 * u();
    // Ends the time of a spontaneous run, so that flee alone decides how long the pet keeps
    // running.
    m_.run_time = 0;
    if (m_.facing != right) {
      m_.facing = right;
      m_.jump = false;
    }
    switch (m_.action) {
      case A::Start:
      case A::Walk:
      case A::SlowDown:
      case A::Brake:
      case A::Stand: flee_off(); break;
      case A::Run: m_.pos = std::max(m_.pos, m_.flee); break;
      case A::SitDown: set(A::StandUp, std::max(double(f_.sit_frames) - m_.pos, 0.0)); break;
      case A::Sit:
      case A::Idle: set(A::StandUp, 0); break;
      // SpeedUp and StandUp play on and look at flee when their clip ends.
      default: break;
    }
  }
  // Off at once: a run when the form can run, else a fast walk.
  void flee_off() {
    if (can_run()) set(A::SpeedUp, 0);
    else walk_for(m_.flee);
  }

  // Moves by the list's entry for the clip position; true when the clip ended.
  bool advance(const std::vector<double>& list) {
    // Entries are points per frame, and the one at the start of the step serves the whole step. At
    // 24 fps and a dt of 0.05, an entry of 2 moves the pet 2.4 points. An empty list ends at once.
    size_t i = size_t(std::max(m_.pos, 0.0));
    double a = i < list.size() ? list[i] : 0;
    m_.x += a * d() * f_.fps * dt_;
    cross_screen_edge();
    m_.pos += f_.fps * dt_;
    return m_.pos >= double(list.size());
  }

  void action() {
    switch (m_.action) {
      case A::Start:
        if (advance(f_.start_advance)) {
          // Taken before walk_for overwrites pos. The frames beyond the clip's end go into phase,
          // so the walk cycle starts without a hitch.
          double over = m_.pos - double(f_.start_advance.size());
          walk_for(new_walk_time());
          m_.phase = over;
        }
        break;
      case A::Walk: walk(); break;
      case A::SpeedUp:
        if (advance(f_.speedup_advance)) {
          double over = m_.pos - double(f_.speedup_advance.size());
          // Fleeing outranks being busy, and both outrank the time drawn for a spontaneous run.
          double time = m_.flee > 0 ? m_.flee : busy() ? new_walk_time() : m_.run_time;
          set(A::Run, time);
          m_.phase = over;
        }
        break;
      case A::Run: run(); break;
      case A::SlowDown:
        if (advance(f_.slowdown_advance)) {
          double over = m_.pos - double(f_.slowdown_advance.size());
          // A time of 0 asks the walk to brake at its next chance. A busy pet thus rests before it
          // runs again, because running needs time above 0.
          walk_for(busy() || stay_ ? 0 : new_walk_time());
          m_.phase = double(f_.run_exit) + 1 + over;
        }
        break;
      case A::Brake: {
        // Moves as advance() does but clamps at the edge, so a braking pet neither turns, crosses
        // nor jumps.
        size_t i = size_t(std::max(m_.pos, 0.0));
        double a = i < f_.stop_advance.size() ? f_.stop_advance[i] : 0;
        m_.x += a * d() * f_.fps * dt_;
        clamp_x();
        m_.pos += f_.fps * dt_;
        if (m_.pos >= double(f_.stop_advance.size())) set(A::Stand, (4 + 8 * u()) * rest_factor(in_.mood));
        break;
      }
      case A::Stand: stand(); break;
      case A::SitDown:
        m_.pos += f_.sit_fps * dt_;
        if (m_.pos >= double(f_.sit_frames)) after_sit_down();
        break;
      case A::Sit: sit(); break;
      case A::Idle:
        // During Idle pos is the clip position, so aux keeps the sitting time left. It is cut to
        // 0.2 s when the pet must come down, endless while it stays, and 1 s when a stay has just
        // ended.
        m_.aux = in_air_ && down_ ? std::min(m_.aux - dt_, 0.2) : stay_ ? kForever
                                                              : m_.aux == kForever ? 1
                                                                                   : m_.aux - dt_;
        m_.pos += f_.idle_fps * dt_;
        if (m_.pos >= double(f_.idle_frames)) {
          double sit_time = m_.aux;
          set(A::Sit, sit_time);
          m_.aux = 4 + 11 * u();
        }
        break;
      case A::LieDown:
        m_.pos += f_.lie_fps * dt_;
        if (m_.pos >= double(f_.lie_frames)) set(A::Sleep, 0);
        break;
      case A::Sleep: sleep(); break;
      case A::Wake: {
        // Without a wake clip, the lie clip's length and speed time the waking, and frame_index
        // shows that clip backwards.
        bool wake_clip = f_.wake_frames != 0;
        m_.pos += (wake_clip ? f_.wake_fps : f_.lie_fps) * dt_;
        if (m_.pos >= double(wake_clip ? f_.wake_frames : f_.lie_frames)) {
          double sit_time = m_.aux;
          set(A::Sit, sit_time);
          m_.aux = f_.idle_frames != 0 ? 4 + 11 * u() : kForever;
        }
        break;
      }
      case A::StandUp:
        m_.pos += f_.sit_fps * dt_;
        if (m_.pos >= double(f_.sit_frames)) {
          // A pet that is still up falls from here, since walking and fleeing need the floor.
          if (m_.height > 0) fall_from(kHop);
          else if (m_.flee > 0) flee_off();
          else begin_walk();
        }
        break;
      case A::Dragged:
      case A::Fall: break;
    }
  }

  void walk() {
    // The factor scales both distance and phase, so the steps match the ground covered at any
    // speed.
    const double k = walk_factor(f_, in_.mood, m_.flee);
    const double p0 = m_.phase;
    m_.x += d() * f_.walk_speed * k * dt_;
    m_.phase += f_.fps * k * dt_;
    const double p1 = m_.phase;
    // A retreating walk that meets an edge stops for a second instead of turning or crossing. From
    // Stand, begin_walk then faces it left if it still has to retreat.
    if (in_.mode == PetMode::retreat && !m_.jump && to_edge() <= 0) {
      clamp_x();
      set(A::Stand, 1);
      return;
    }
    cross_screen_edge();
    // A retreating pet that faces right has to stop first, because begin_walk is what turns it
    // left.
    const bool want_stop = stay_ || (retreat_ && m_.facing);
    double& time = m_.pos;
    // Infinity less dt stays infinity, so an endless time left by an earlier mode is replaced with
    // a fresh draw rather than counted down.
    if (want_stop) time = 0;
    else if (retreat_) time = kForever;
    else time = time == kForever ? new_walk_time() : std::max(time - dt_, 0.0);
    // The stop clip must fit before the edge. Near the left corner it may start anyway, as Brake
    // clamps there.
    const bool room = at_corner() || to_edge() >= sum(f_.stop_advance);
    const bool stop_now = time == 0 && !m_.jump && within() && room;

    bool run = false, spontaneous = false;
    if (in_.mood == PetMood::normal && in_.mode == PetMode::roam && !stay_) {
      // A spontaneous run needs more than 3.5 s of walking left, an expired cooldown and a pet
      // wholly on its screen.
      run = spontaneous = time > 3.5 && can_run() && m_.run_cooldown == 0 && !m_.jump && within();
    } else if (busy()) {
      run = in_.mode != PetMode::retreat && can_run() && time > 0;
    }
    const double W = double(f_.walk_frames);
    // The switch waits until frame run_enter has been shown in full: with run_enter 11 it happens
    // as phase passes 12, or 12 plus whole cycles.
    const double run_at = double(f_.run_enter) + 1;
    if (run && passes(p0, p1, run_at, W)) {
      set(A::SpeedUp, past(p1, run_at, W));
      if (spontaneous) {
        m_.run_time = 3.5 + 3 * u();
        m_.run_cooldown = 45 + 75 * u();
      }
      return;
    }
    if (f_.stop_advance.empty()) {
      // With no stop clip the pet stands at once and for as long as it stays. A walk that merely
      // ran out of time gets a new one.
      if (stay_ && !m_.jump && within()) set(A::Stand, kForever);
      else if (time == 0) time = new_walk_time();
      return;
    }
    const double stop_at = double(f_.stop_enter) + 1;
    if (stop_now && passes(p0, p1, stop_at, W)) set(A::Brake, past(p1, stop_at, W));
  }

  void run() {
    const double p0 = m_.phase;
    m_.x += d() * f_.run_speed * dt_;
    m_.phase += f_.fps * dt_;
    const double p1 = m_.phase;
    cross_screen_edge();
    m_.pos -= dt_;
    bool end = m_.pos <= 0 || in_.mode == PetMode::retreat;
    switch (in_.mood) {
      case PetMood::normal:
        // While fleeing, only staying or the end of pos stops a normal run; afterwards an expired
        // run_time does too.
        end = end || (m_.flee == 0 && (m_.run_time == 0 || stay_)) || (m_.flee > 0 && stay_);
        break;
      case PetMood::busy: end = end || stay_; break;
      default: end = end || m_.flee == 0 || stay_; break;
    }
    if (!end) return;
    const double R = double(std::max<uint64_t>(f_.run_frames, 1));
    // The run ends only where its cycle wraps, so that the next clip joins on. Until then pos may
    // drop below 0, which keeps the end condition true.
    if (!passes(p0, p1, R, R)) return;
    const double over = past(p1, R, R);
    if (!f_.slowdown_advance.empty()) {
      set(A::SlowDown, over);
    } else {
      walk_for(busy() || stay_ ? 0 : new_walk_time());
      m_.phase = double(f_.run_exit) + 1 + over;
    }
  }

  void stand() {
    if (in_air_ && down_) {
      m_.pos = std::min(m_.pos, 0.4) - dt_;
      if (m_.pos <= 0) fall_from(kHop);
      return;
    }
    if (stay_) {
      if (f_.sit_frames == 0) {
        m_.pos = kForever;
        return;
      }
      // Caps the wait, so a pet told to stay sits down within a second, whatever standing time it
      // had left.
      m_.pos = std::min(m_.pos, 1.0) - dt_;
      if (m_.pos <= 0) set(A::SitDown, 0);
      return;
    }
    if (m_.pos == kForever) {
      m_.pos = 1;
      return;
    }
    m_.pos = (retreat_ ? std::min(m_.pos, 1.0) : m_.pos) - dt_;
    if (m_.pos > 0) return;
    // The draw comes last, so a form without a sit clip or a retreating pet uses no random number
    // here.
    if (f_.sit_frames != 0 && !retreat_ && u() < 0.5) set(A::SitDown, 0);
    else begin_walk();
  }

  void begin_walk() {
    const double start_len = sum(f_.start_advance);
    const bool start_clip = !f_.start_advance.empty();
    if (retreat_) {
      m_.facing = false;
      m_.jump = false;
      if (start_clip && m_.x - screen().left >= start_len) return set(A::Start, 0);
    } else {
      if (u() < 0.3) turn();
      // Checked after the random turn and able to undo it: the start clip needs its full length
      // before the edge ahead.
      if (to_edge() < start_len) turn();
      if (start_clip) return set(A::Start, 0);
    }
    walk_for(new_walk_time());
    m_.phase = double(f_.walk_start);
  }

  void after_sit_down() {
    if (sleepy_ && has_lie_and_sleep()) {
      set(A::LieDown, 0);
      // The sleep time waits in aux while pos runs the lie clip: 60 to 180 s, or endless while
      // staying.
      m_.aux = stay_ ? kForever : 60 + 120 * u();
      return;
    }
    set(A::Sit, stay_ ? kForever : (10 + 30 * u()) * rest_factor(in_.mood));
    m_.aux = f_.idle_frames != 0 ? 4 + 11 * u() : kForever;
  }

  void sit() {
    double& time = m_.pos;
    if (in_air_ && down_) {
      time = std::min(time - dt_, 0.4);
    } else {
      if ((in_.mood == PetMood::asleep || rest_) && has_lie_and_sleep()) {
        set(A::LieDown, 0);
        m_.aux = kForever;
        return;
      }
      if (retreat_) time = std::min(time - dt_, 1.0);
      else if (stay_) time = kForever;
      else time = time == kForever ? 1 : time - dt_;
    }
    if (in_.mood != PetMood::asleep) {
      // Attention brings the next idle clip to within 3 s.
      if (attentive_) m_.aux = std::min(m_.aux, 3.0);
      m_.aux -= dt_;
    }
    if (time <= 0) {
      set(A::StandUp, 0);
    } else if (m_.aux <= 0) {
      // Sit and Idle swap the roles of pos and aux, so the sitting time is saved before set()
      // overwrites it and is handed back when Idle ends.
      double sit_time = time;
      set(A::Idle, 0);
      m_.aux = sit_time;
    }
  }

  void sleep() {
    m_.aux = stay_ ? m_.aux - dt_ : m_.aux == kForever ? 1 : m_.aux - dt_;
    m_.pos += f_.sleep_fps * dt_;
    const double S = double(std::max<uint64_t>(f_.sleep_frames, 1));
    // Waking waits for the end of the sleep cycle. A pet that is no longer sleepy also finishes
    // the cycle first.
    if (m_.pos < S) return;
    if (sleepy_ && m_.aux > 0) {
      m_.pos = std::fmod(m_.pos, S);
      return;
    }
    set(A::Wake, 0);
    m_.aux = stay_ ? kForever : 2 + 4 * u();
  }

  void fall() {
    double& v = m_.pos;
    // Speed is positive upwards, so a start at kHop lifts the pet about 10 points before it drops;
    // the falling speed is limited to 750.
    v = std::max(v - 1200 * dt_, -750.0);
    m_.height += v * dt_;
    // Forward drift shrinks with each bounce: 55, 33, 19.8, then about 11.9 points per second.
    m_.x = std::clamp(m_.x + 55 * std::pow(0.6, m_.bounces) * d() * dt_, screen().left, screen().right - w());
    if (v < 0 && m_.height <= 0) {
      // Rebounds keep 52 % of the landing speed. Landing at 490 gives 254.8, capped to 240; in
      // small steps the next ones are about 126 and 68, and the fourth, near 40, is under 65 and
      // ends the fall.
      double r = std::min(-0.52 * v, 240.0);
      if (m_.bounces <= 2 && r >= 65) {
        m_.height = 0.5;
        ++m_.bounces;
        v = r;
      } else {
        set(A::Stand, 0.8 + u());
        m_.height = 0;
        m_.hang = 0;
      }
    }
  }

  // The edge rule: walking off one screen onto a touching one, jumping to
  // another, or turning round.
  void cross_screen_edge() {
    const auto& screens = floors_.screens;
    const double L = screen().left, R = screen().right;
    // The pet walks wholly out of view first, then is put just outside the target's opposite edge,
    // so that it walks in with the same facing.
    if (m_.jump) {
      const PetScreen& to = screens[m_.jump_target];
      if (m_.facing && m_.x >= R) {
        m_.screen = m_.jump_target;
        m_.x = to.left - w();
        m_.jump = false;
      } else if (!m_.facing && m_.x + w() <= L) {
        m_.screen = m_.jump_target;
        m_.x = to.right;
        m_.jump = false;
      }
      return;
    }
    for (size_t k = 0; k < screens.size(); ++k) {
      if (k == m_.screen) continue;
      const PetScreen& o = screens[k];
      // Edges within 2 points count as touching, such as 1000 and 1001. The first touching screen
      // decides, and the return below keeps the pet from turning while it is still partly on the
      // old one.
      if (m_.facing ? std::abs(o.left - R) > 2 : std::abs(o.right - L) > 2) continue;
      if (m_.facing && m_.x >= R) {
        m_.screen = k;
        m_.x = o.left - w();
      } else if (!m_.facing && m_.x + w() <= L) {
        m_.screen = k;
        m_.x = o.right;
      }
      return;
    }
    if (m_.facing ? m_.x + w() < R : m_.x > L) return;
    if (screens.size() >= 2) {
      size_t j = pick_other_screen(screens.size(), m_.screen, u());
      // Once jump is set, later passes take the branch above, so the draw happens once per arrival
      // at the edge.
      if (u() < floors_.jump_chance) {
        m_.jump = true;
        m_.jump_target = j;
        return;
      }
    }
    m_.x = m_.facing ? R - w() : L;
    m_.facing = !m_.facing;
  }
};

}  // namespace

void step_motion(PetMotion& m, const Motion& form, const PetFloors& floors, const StepInput& in, uint64_t& rng) {
  Stepper(m, form, floors, in, rng).step();
}

// Relies on the order of the enumerators: one inserted between Stand and StandUp would count as
// resting.
bool is_resting(PetAction action) { return action >= A::Stand && action <= A::StandUp; }

double draw_unit(uint64_t& state) {
  // Shifts and xors turn 0 into 0, so a zero state would yield 0 for ever.
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  // The top 53 bits fit a double exactly, which gives values from 0 up to just below 1.
  return double(state >> 11) * 0x1.0p-53;
}

double walk_factor(const Motion& form, PetMood mood, double flee) {
  // A form that can run shows hurry by running, so its walk changes only at night. For the others
  // fleeing overrides the mood, even at night.
  if (form.run_frames != 0) return mood == PetMood::night ? 0.7 : 1.0;
  return flee > 0 ? 1.8 : mood_factor(mood);
}

size_t pick_other_screen(size_t n, size_t c, double u) {
  if (n < 2) return c;
  // Picks among the n - 1 others and then skips c. For n 3, c 1 and u 0.5, k is 1 and becomes 2.
  // The min keeps a u of 1 in range.
  size_t k = std::min(size_t(std::floor(double(n - 1) * u)), n - 2);
  return k >= c ? k + 1 : k;
}

PetMotion place_pet(const PetFloors& floors, size_t i, size_t n) {
  // Needs at least one screen; new pets start on the first.
  const PetScreen& s = floors.screens.front();
  const double L = s.left, R = s.right, w = floors.width;
  double x;
  if (i == 0) {
    x = R - 0.15 * (R - L) - w;
  } else {
    // Spreads the later pets leftwards over the free room. The second of three gets 0.85 - 0.35 =
    // 0.5, so on a screen from 200 to 1200 a pet 100 wide stands at 650.
    double f = n < 2 ? 0.85 : std::max(0.85 - 0.7 * double(i) / double(n - 1), 0.12);
    if (f > 0.85) f = 0.85;
    x = L + std::max(R - L - w, 0.0) * f;
  }
  PetMotion m;
  m.x = std::clamp(x, L, std::max(L, R - w));
  m.action = A::Stand;
  // Staggered waits of 1, 1.45, 1.9 s and so on keep the pets from setting off together.
  m.pos = 1 + 0.45 * double(i);
  m.run_cooldown = 45 + 11 * double(i);
  m.facing = i % 2 == 1;
  return m;
}

void clamp_to_floors(const PetFloors& floors, PetMotion& m) {
  const auto& screens = floors.screens;
  const double centre = m.x + floors.width / 2;
  // The right edge is excluded, so a centre on a shared edge belongs to the screen on the right.
  auto holds = [centre](const PetScreen& s) { return centre >= s.left && centre < s.right; };
  if (m.screen >= screens.size() || !holds(screens[m.screen])) {
    m.screen = 0;
    for (size_t k = 0; k < screens.size(); ++k) {
      if (holds(screens[k])) {
        m.screen = k;
        break;
      }
    }
  }
  const PetScreen& s = screens[m.screen];
  m.x = std::clamp(m.x, s.left, std::max(s.left, s.right - floors.width));
  m.height = std::clamp(m.height, 0.0, std::abs(s.top - s.floor));
  // The jump's target is an index into the old list of screens and may not fit the new one.
  m.jump = false;
}

DropSpot find_drop_spot(const PetFloors& floors, double h, double x, double y) {
  const auto& screens = floors.screens;
  const double w = floors.width;
  const double cx = x + w / 2, cy = y + h / 2;
  std::optional<size_t> pick;
  for (size_t k = 0; k < screens.size() && !pick; ++k) {
    const auto& s = screens[k];
    // Tries the screen containing the pet's centre first, then one that matches in x alone, then
    // the nearest screen centre.
    if (cx >= s.left && cx <= s.right && cy >= std::min(s.floor, s.top) && cy <= std::max(s.floor, s.top)) pick = k;
  }
  for (size_t k = 0; k < screens.size() && !pick; ++k) {
    if (cx >= screens[k].left && cx <= screens[k].right) pick = k;
  }
  if (!pick && screens.size() == 1) pick = 0;
  if (!pick) {
    double best = kForever;
    for (size_t k = 0; k < screens.size(); ++k) {
      const auto& s = screens[k];
      double d = std::hypot((s.left + s.right) / 2 - cx, (s.floor + s.top) / 2 - cy);
      if (d < best) {
        best = d;
        pick = k;
      }
    }
  }
  DropSpot spot;
  spot.screen = pick.value_or(0);
  const PetScreen& s = screens[spot.screen];
  spot.x = std::clamp(x, s.left, std::max(s.left, s.right - w));
  // The pet's top may not pass the screen's top, and a drop below the floor counts as height 0.
  spot.height = std::min(std::max(std::abs(s.top - s.floor) - h, 0.0), std::max(y - s.floor, 0.0));
  return spot;
}

void drop_pet(PetMotion& m, const PetFloors& floors, double h, double x, double y, uint64_t& rng) {
  DropSpot spot = find_drop_spot(floors, h, x, y);
  m.screen = spot.screen;
  m.x = spot.x;
  m.jump = false;
  m.flee = 0;
  m.run_time = 0;
  m.action = A::Stand;
  // Above 12 points the pet stays up for 12 to 25 s; from 12 down it is put on the floor. Either
  // way one number is drawn.
  if (spot.height > 12) {
    m.height = spot.height;
    m.hang = 12 + 13 * draw_unit(rng);
    m.pos = 0.6;
  } else {
    m.height = 0;
    m.hang = 0;
    m.pos = 1 + 1.5 * draw_unit(rng);
  }
}

uint64_t frame_index(const PetMotion& m, const Motion& f) {
  const uint64_t p = uint64_t(std::max(m.pos, 0.0));
  const uint64_t ph = uint64_t(std::max(m.phase, 0.0));
  auto o = [&](Clip c) { return f.offset(c); };
  auto n = [&](Clip c) { return f.count(c); };
  // An empty clip gives 0 here, as 0 - 1 would wrap round to a huge unsigned index.
  auto last = [&](Clip c) { return n(c) == 0 ? 0 : n(c) - 1; };
  auto forwards = [&](Clip c) { return o(c) + std::min(p, last(c)); };
  // The standing pose is the last frame of the stop clip, or the walk frame that a start from
  // standing uses.
  const uint64_t stand = n(Clip::stop) != 0 ? o(Clip::stop) + n(Clip::stop) - 1 : f.walk_start;
  switch (m.action) {
    case A::Start: return forwards(Clip::start);
    case A::Walk: return ph % f.walk_frames;
    case A::SpeedUp: return forwards(Clip::speedup);
    case A::Run: return o(Clip::run) + ph % std::max<uint64_t>(f.run_frames, 1);
    case A::SlowDown: return forwards(Clip::slowdown);
    case A::Brake: return forwards(Clip::stop);
    case A::Stand:
    case A::Dragged: return stand;
    case A::SitDown: return forwards(Clip::sit);
    case A::Sit: return o(Clip::sit) + last(Clip::sit);
    case A::Idle: return forwards(Clip::idle);
    case A::LieDown: return forwards(Clip::lie);
    case A::Sleep: return o(Clip::sleep) + p % std::max<uint64_t>(n(Clip::sleep), 1);
    case A::Wake:
      if (n(Clip::wake) != 0) return forwards(Clip::wake);
      // Counts back from the last frame and holds the first: with 8 lie frames, pos 0 gives 7 and
      // pos 7.5 or more gives 0.
      return o(Clip::lie) + (last(Clip::lie) > p ? last(Clip::lie) - p : 0);
    case A::StandUp: return o(Clip::sit) + (last(Clip::sit) > p ? last(Clip::sit) - p : 0);
    case A::Fall: return f.run_frames != 0 ? o(Clip::run) : f.walk_start;
  }
  return 0;
}

}  // namespace tw
