#include "modules/pet_desktop/pet_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "modules/pet_desktop/tabby_form.h"

namespace tw {
namespace {

using A = PetAction;

Motion tabby() { return Motion::from_manifest(*read_manifest(tabby_manifest_text())); }

// A form with only a walk cycle (no stop, start, run, resting clips) unless
// `extra` adds some.
Motion plain(const std::string& extra = "") {
  auto m = read_manifest(R"({"fps": 24, "walk": {"frames": 30, "speed_px_per_second": 80, "start_from_stand": 5})" +
                         extra + "}");
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
  return Motion::from_manifest(*m);
}

PetFloors one_screen(double width = 1000, double pet = 100) { return {{{0, width, 0, 800}}, pet, 0.5}; }

// Steps a pet for `seconds` in steps of dt, calling `each` after every step.
template <class F>
void run_for(PetMotion& m, const Motion& form, const PetFloors& floors, StepInput in, double seconds, uint64_t& rng,
             F&& each) {
  for (double t = 0; t < seconds; t += in.dt) {
    step_motion(m, form, floors, in, rng);
    each(m);
  }
}

TEST(PetMotion, GeneratorIsXorshift) {
  uint64_t s = 1;
  double u = draw_unit(s);
  // 1 -> 1 ^ 1<<13 = 0x2001; ^ >>7 = 0x2041; ^ <<17 = 0x40822041.
  EXPECT_EQ(s, 0x40822041u);
  EXPECT_EQ(u, double(0x40822041u >> 11) * std::ldexp(1.0, -53));
  for (int i = 0; i < 1000; ++i) {
    double v = draw_unit(s);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
}

TEST(PetMotion, PlacesPetsAcrossTheFirstScreen) {
  PetFloors floors = {{{200, 1200, 40, 900}, {1200, 3000, 0, 1000}}, 100, 0.5};
  PetMotion p0 = place_pet(floors, 0, 3), p1 = place_pet(floors, 1, 3), p2 = place_pet(floors, 2, 3);
  EXPECT_DOUBLE_EQ(p0.x, 200 + 750);
  EXPECT_DOUBLE_EQ(p1.x, 200 + 450);
  EXPECT_DOUBLE_EQ(p2.x, 200 + 135);
  EXPECT_FALSE(p0.facing);
  EXPECT_TRUE(p1.facing);
  EXPECT_FALSE(p2.facing);
  EXPECT_EQ(p1.action, A::Stand);
  EXPECT_DOUBLE_EQ(p1.pos, 1.45);
  EXPECT_DOUBLE_EQ(p2.run_cooldown, 67);
  EXPECT_EQ(p2.screen, 0u);
  // Many pets never go left of 12 % of the width.
  EXPECT_DOUBLE_EQ(place_pet(floors, 9, 10).x, 200 + 900 * 0.15);
  EXPECT_DOUBLE_EQ(place_pet(floors, 1, 1).x, 200 + 900 * 0.85);
}

TEST(PetMotion, NewFloorsClampThePet) {
  PetFloors two = {{{0, 1000, 0, 800}, {1000, 2000, 50, 600}}, 100, 0.5};
  PetMotion m;
  m.screen = 0;
  m.x = 960;  // centre 1010: on the second screen
  m.height = 900;
  m.jump = true;
  clamp_to_floors(two, m);
  EXPECT_EQ(m.screen, 1u);
  EXPECT_EQ(m.x, 1000);
  EXPECT_EQ(m.height, 550);
  EXPECT_FALSE(m.jump);
  // A bigger pet on the same screen keeps its screen and is pushed in.
  PetFloors bigger = two;
  bigger.width = 150;
  m.x = 1900;
  clamp_to_floors(bigger, m);
  EXPECT_EQ(m.screen, 1u);
  EXPECT_EQ(m.x, 1850);
  // A centre on no screen goes to the first.
  m.x = 5000;
  clamp_to_floors(two, m);
  EXPECT_EQ(m.screen, 0u);
  EXPECT_EQ(m.x, 900);
}

TEST(PetMotion, DroppedLowLandsDroppedHighStaysUp) {
  PetFloors floors = one_screen();
  uint64_t rng = 77;
  PetMotion m;
  m.action = A::Dragged;
  drop_pet(m, floors, 60, 300, 12, rng);
  EXPECT_EQ(m.action, A::Stand);
  EXPECT_EQ(m.height, 0);
  EXPECT_GE(m.pos, 1);
  EXPECT_LT(m.pos, 2.5);
  drop_pet(m, floors, 60, 300, 13, rng);
  EXPECT_EQ(m.height, 13);
  EXPECT_GE(m.hang, 12);
  EXPECT_LT(m.hang, 25);
  EXPECT_EQ(m.pos, 0.6);
  // Never above the top: at most the screen's height minus the pet's.
  drop_pet(m, floors, 60, 2000, 5000, rng);
  EXPECT_EQ(m.x, 900);
  EXPECT_EQ(m.height, 740);
}

TEST(PetMotion, DropSpotPicksTheScreenUnderThePet) {
  PetFloors floors = {{{0, 1000, 0, 800}, {1000, 2000, 0, 800}, {0, 1000, 800, 1600}}, 100, 0.5};
  EXPECT_EQ(find_drop_spot(floors, 60, 400, 1000).screen, 2u);  // above the first screen
  EXPECT_EQ(find_drop_spot(floors, 60, 1400, 100).screen, 1u);
  EXPECT_EQ(find_drop_spot(floors, 60, 1400, 2000).screen, 1u);  // only x fits
  EXPECT_EQ(find_drop_spot(floors, 60, 5000, 500).screen, 1u);   // nearest centre
  EXPECT_EQ(find_drop_spot(one_screen(), 60, -500, -50).screen, 0u);
  EXPECT_EQ(find_drop_spot(one_screen(), 60, -500, -50).x, 0);
  EXPECT_EQ(find_drop_spot(one_screen(), 60, -500, -50).height, 0);
}

TEST(PetMotion, FallBouncesAtMostThreeTimes) {
  PetFloors floors = one_screen();
  Motion form = tabby();
  uint64_t rng = 5;
  PetMotion m;
  m.action = A::Fall;
  m.pos = 0;
  m.height = 100;
  m.x = 500;
  double landing = 0;
  int bounces = 0;
  StepInput in{0.001, PetMode::roam, PetMood::normal, {}};
  for (int i = 0; i < 20000 && m.action == A::Fall; ++i) {
    double v = m.pos;
    uint8_t before = m.bounces;
    step_motion(m, form, floors, in, rng);
    if (m.bounces != before) {
      if (bounces == 0) {
        landing = v;
        EXPECT_EQ(m.pos, 240);  // capped
      }
      ++bounces;
    }
  }
  EXPECT_NEAR(landing, -490, 2);
  EXPECT_EQ(bounces, 3);
  EXPECT_EQ(m.action, A::Stand);
  EXPECT_EQ(m.height, 0);
  EXPECT_GT(m.x, 500);  // drifts forward while falling
}

TEST(PetMotion, EdgesTurnJumpOrCross) {
  Motion form = plain();
  uint64_t rng = 99;
  StepInput in{0.05, PetMode::roam, PetMood::normal, {}};
  // One screen: the pet turns at each edge and stays on it.
  {
    PetFloors floors = one_screen(600);
    PetMotion m = place_pet(floors, 1, 2);
    m.action = A::Walk;
    m.pos = kForever;
    int turns = 0;
    bool facing = m.facing;
    run_for(m, form, floors, in, 120, rng, [&](const PetMotion& p) {
      ASSERT_GE(p.x, 0);
      ASSERT_LE(p.x, 500);
      if (p.facing != facing) ++turns;
      facing = p.facing;
    });
    EXPECT_GE(turns, 8);  // 4800 points of walking over 500 points of room
  }
  // Two screens side by side: the pet walks off one and in from the touching edge.
  {
    PetFloors floors = {{{0, 1000, 0, 800}, {1001, 2000, 30, 800}}, 100, 0.5};
    PetMotion m;
    m.action = A::Walk;
    m.pos = kForever;
    m.x = 850;
    m.facing = true;
    bool crossed = false;
    for (int i = 0; i < 200 && !crossed; ++i) {
      step_motion(m, form, floors, in, rng);
      if (m.screen == 1) {
        crossed = true;
        EXPECT_NEAR(m.x, 901, 3);  // just left of the new screen, walking in
        EXPECT_TRUE(m.facing);
      }
    }
    EXPECT_TRUE(crossed);
  }
  // Two screens apart: at an edge the pet jumps with chance one half.
  {
    PetFloors floors = {{{0, 1000, 0, 800}, {3000, 4000, 0, 800}}, 100, 0.5};
    int jumps = 0, edges = 0;
    for (int trial = 0; trial < 400; ++trial) {
      PetMotion m;
      m.action = A::Walk;
      m.pos = kForever;
      m.x = 899.5;
      m.facing = true;
      step_motion(m, form, floors, in, rng);
      ++edges;
      if (m.jump) {
        ++jumps;
        EXPECT_EQ(m.jump_target, 1u);
      } else {
        EXPECT_FALSE(m.facing);  // turned round
        EXPECT_EQ(m.x, 900);
      }
    }
    EXPECT_NEAR(double(jumps) / edges, 0.5, 0.1);
    // A pending jump carries the pet off the edge and in from the far side.
    PetMotion m;
    m.action = A::Walk;
    m.pos = kForever;
    m.x = 950;
    m.facing = true;
    m.jump = true;
    m.jump_target = 1;
    for (int i = 0; i < 200 && m.screen == 0; ++i) step_motion(m, form, floors, in, rng);
    EXPECT_EQ(m.screen, 1u);
    EXPECT_FALSE(m.jump);
    EXPECT_NEAR(m.x, 2900, 5);
  }
}

TEST(PetMotion, PickOtherScreen) {
  EXPECT_EQ(pick_other_screen(3, 1, 0.0), 0u);
  EXPECT_EQ(pick_other_screen(3, 1, 0.5), 2u);
  EXPECT_EQ(pick_other_screen(3, 1, 0.999), 2u);
  EXPECT_EQ(pick_other_screen(2, 0, 0.7), 1u);
  EXPECT_EQ(pick_other_screen(2, 1, 0.7), 0u);
}

TEST(PetMotion, FormsWithoutClips) {
  uint64_t rng = 3;
  PetFloors floors = one_screen(5000);
  StepInput roam{0.05, PetMode::roam, PetMood::normal, {}};
  // No stop clip: never brakes, walking just goes on.
  {
    Motion form = plain();
    PetMotion m = place_pet(floors, 1, 2);
    run_for(m, form, floors, roam, 300, rng, [](const PetMotion& p) { ASSERT_NE(p.action, A::Brake); });
    // Staying makes it stand at once, for good; without a sit clip it never sits.
    m.action = A::Walk;
    m.pos = 5;
    StepInput stay = roam;
    stay.mode = PetMode::stay;
    step_motion(m, form, floors, stay, rng);
    EXPECT_EQ(m.action, A::Stand);
    EXPECT_EQ(m.pos, kForever);
    run_for(m, form, floors, stay, 60, rng, [](const PetMotion& p) { ASSERT_EQ(p.action, A::Stand); });
  }
  // No lie or sleep clip: a quiet pet sits and never lies down.
  {
    Motion form = plain(R"(, "sit": {"frames": 10, "fps": 12}, "lie": {"frames": 10, "fps": 12})");
    PetMotion m = place_pet(floors, 0, 1);
    StepInput quiet = roam;
    quiet.mode = PetMode::stay_quiet;
    run_for(m, form, floors, quiet, 120, rng, [](const PetMotion& p) {
      ASSERT_NE(p.action, A::LieDown);
      ASSERT_NE(p.action, A::Sleep);
    });
    EXPECT_EQ(m.action, A::Sit);
  }
  // No wake clip: waking plays the lie clip backwards.
  {
    Motion form = plain(R"(, "sit": {"frames": 10, "fps": 12}, "lie": {"frames": 8, "fps": 12},
                          "sleep": {"frames": 4, "fps": 8})");
    PetMotion m;
    m.action = A::Wake;
    m.pos = 0;
    uint64_t lie = form.offset(Clip::lie);
    EXPECT_EQ(frame_index(m, form), lie + 7);
    m.pos = 7.5;
    EXPECT_EQ(frame_index(m, form), lie);
    m.pos = 20;
    EXPECT_EQ(frame_index(m, form), lie);
  }
}

TEST(PetMotion, FleeingAndBusyPetsThatCannotRunWalkFaster) {
  Motion walker = plain();
  Motion runner = tabby();
  EXPECT_EQ(walk_factor(walker, PetMood::normal, 0), 1.0);
  EXPECT_EQ(walk_factor(walker, PetMood::normal, 2), 1.8);
  EXPECT_EQ(walk_factor(walker, PetMood::busy, 0), 1.8);
  EXPECT_EQ(walk_factor(walker, PetMood::night, 0), 0.7);
  EXPECT_EQ(walk_factor(runner, PetMood::night, 3), 0.7);
  EXPECT_EQ(walk_factor(runner, PetMood::busy, 0), 1.0);

  // A startle makes a walker flee for 4 to 7 s at 1.8 times its speed.
  uint64_t rng = 11;
  PetFloors floors = one_screen(100000);
  PetMotion m;
  m.x = 50000;
  m.action = A::Stand;
  m.pos = 10;
  m.facing = false;
  StepInput in{0.05, PetMode::roam, PetMood::normal, Attention::startled(true)};
  step_motion(m, walker, floors, in, rng);
  EXPECT_EQ(m.action, A::Walk);
  EXPECT_TRUE(m.facing);
  EXPECT_GE(m.flee, 4 - 0.05);
  EXPECT_LT(m.flee, 7);
  double x0 = m.x;
  in.attention = {};
  step_motion(m, walker, floors, in, rng);
  EXPECT_NEAR(m.x - x0, walker.walk_speed * 1.8 * 0.05, 1e-9);

  // A form that can run speeds up instead; a sitting pet stands up first.
  PetMotion r;
  r.x = 50000;
  r.action = A::Walk;
  r.pos = 10;
  in.attention = Attention::startled(false);
  step_motion(r, runner, floors, in, rng);
  EXPECT_EQ(r.action, A::SpeedUp);
  EXPECT_FALSE(r.facing);
  PetMotion s;
  s.x = 50000;
  s.action = A::Sit;
  s.pos = 10;
  step_motion(s, runner, floors, in, rng);
  EXPECT_EQ(s.action, A::StandUp);
  // Only in roam mode; sleepers sleep on.
  PetMotion z;
  z.x = 50000;
  z.action = A::Sleep;
  z.aux = kForever;
  step_motion(z, runner, floors, in, rng);
  EXPECT_EQ(z.action, A::Sleep);
  EXPECT_EQ(z.flee, 0);
}

TEST(PetMotion, RetreatGoesToTheLeftCornerAndSleeps) {
  Motion form = tabby();
  PetFloors floors = one_screen(1600, 112.5);
  uint64_t rng = 1234;
  PetMotion m = place_pet(floors, 0, 1);
  StepInput in{0.04, PetMode::retreat, PetMood::normal, {}};
  run_for(m, form, floors, in, 240, rng, [](const PetMotion&) {});
  double corner = std::max(0.0, 30 * form.walk_speed / form.fps) + 4;
  EXPECT_LE(m.x, corner + 1);
  EXPECT_TRUE(m.action == A::Sleep || m.action == A::LieDown) << int(m.action);
}

TEST(PetMotion, RoamingKeepsEveryInvariant) {
  // Half an hour of every mode and mood on two screens of different floors.
  Motion form = tabby().scaled(1.25);
  PetFloors floors = {{{0, 1400, 40, 900}, {1400, 2600, 0, 700}, {3000, 3800, 100, 700}}, 140.625, 0.5};
  uint64_t rng = 0x9e3779b97f4a7c15ull | 1;
  PetMotion m = place_pet(floors, 0, 1);
  const PetMood moods[] = {PetMood::normal, PetMood::busy, PetMood::night, PetMood::asleep, PetMood::disk_full};
  std::set<A> seen;
  for (int i = 0; i < 36000; ++i) {
    StepInput in{0.05, PetMode((i / 4000) % 4), moods[(i / 3000) % 5], {}};
    if (i % 1500 == 7) in.attention = Attention::startled(i % 2);
    if (i % 2300 < 40) in.attention = Attention::attentive();
    if (i % 5000 == 1000) drop_pet(m, floors, 96, m.x, 500, rng);
    step_motion(m, form, floors, in, rng);
    seen.insert(m.action);
    ASSERT_LT(m.screen, floors.screens.size());
    const PetScreen& s = floors.screens[m.screen];
    ASSERT_TRUE(std::isfinite(m.x)) << i;
    ASSERT_GE(m.x, s.left - floors.width - 1) << i;
    ASSERT_LE(m.x, s.right + 1) << i;
    ASSERT_GE(m.height, 0) << i;
    ASSERT_LT(frame_index(m, form), form.total_frames()) << i;
  }
  for (A a : {A::Start, A::Walk, A::SpeedUp, A::Run, A::SlowDown, A::Brake, A::Stand, A::SitDown, A::Sit, A::Idle,
              A::LieDown, A::Sleep, A::Wake, A::StandUp, A::Fall}) {
    EXPECT_TRUE(seen.count(a)) << "never " << int(a);
  }
}

TEST(PetMotion, SameSeedSameLife) {
  Motion form = tabby();
  PetFloors floors = one_screen(1920, 112.5);
  auto life = [&] {
    uint64_t rng = 42;
    PetMotion m = place_pet(floors, 0, 1);
    std::vector<double> xs;
    run_for(m, form, floors, {0.033, PetMode::roam, PetMood::normal, {}}, 200, rng,
            [&](const PetMotion& p) { xs.push_back(p.x); });
    return xs;
  };
  EXPECT_EQ(life(), life());
}

TEST(PetMotion, FrameIndexOfTheBuiltinForm) {
  Motion form = tabby();
  struct Case {
    A action;
    double pos, phase;
    uint64_t frame;
  } cases[] = {
      {A::Walk, 0, 31.7, 1},       {A::Stand, 0, 0, 77},       {A::Dragged, 0, 0, 77},
      {A::Brake, 3.9, 0, 33},      {A::Brake, 99, 0, 77},      {A::SitDown, 0, 0, 78},
      {A::Sit, 0, 0, 142},         {A::StandUp, 0, 0, 142},    {A::StandUp, 64, 0, 78},
      {A::Start, 2, 0, 145},       {A::Idle, 49, 0, 241},      {A::LieDown, 0, 0, 242},
      {A::Sleep, 14, 0, 330},      {A::Wake, 119, 0, 461},     {A::SpeedUp, 0, 0, 462},
      {A::Run, 0, 17, 500},        {A::SlowDown, 44, 0, 559},  {A::Fall, 0, 0, 499},
      {A::Walk, -3, -1, 0},
  };
  for (const auto& c : cases) {
    PetMotion m;
    m.action = c.action;
    m.pos = c.pos;
    m.phase = c.phase;
    EXPECT_EQ(frame_index(m, form), c.frame) << int(c.action) << " " << c.pos;
  }
}

}  // namespace
}  // namespace tw
