#include "modules/pet_desktop/pet_pointer.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// A pet 100 wide and 80 tall standing at x 500 on a floor at y 100.
class Pointer : public ::testing::Test {
 protected:
  PetFloors floors{{{0, 2000, 100, 1100}}, 100, 0.5};
  PointerState state;
  PetMotion motion;
  double opacity = 1;
  uint64_t rng = 17;
  double t = 0;
  PointerPass pass;

  void SetUp() override {
    motion.x = 500;
    motion.action = PetAction::Stand;
    motion.pos = 5;
    pass.dt = 0.03;
  }

  // One pass with the pointer at (x, height above the pet's bottom).
  PointerOutcome at(std::optional<PointerPoint> p, PetInput input = {}) {
    pass.t = t;
    pass.input = input;
    pass.pointer = p ? std::optional<PointerPoint>(PointerPoint{p->x, p->y + 100 + motion.height}) : std::nullopt;
    PointerOutcome out = react_to_pointer({state, motion, opacity, floors, 80, 7}, pass, rng);
    t += pass.dt;
    return out;
  }
  // Moves the pointer in a straight line over `seconds`, a sample per pass.
  PointerOutcome sweep(double x0, double x1, double y, double seconds) {
    int steps = int(std::round(seconds / pass.dt));
    PointerOutcome last;
    for (int i = 0; i <= steps; ++i) {
      last = at(PointerPoint{x0 + (x1 - x0) * i / steps, y});
      if (last.attention.kind == Attention::Kind::startled) return last;
    }
    return last;
  }
};

TEST_F(Pointer, FastCrossingStartlesSlowOneDoesNot) {
  pass.dt = 0.025;
  PointerOutcome fast = sweep(450, 650, 40, 0.2);  // 1000 points per second
  EXPECT_EQ(fast.attention.kind, Attention::Kind::startled);
  EXPECT_TRUE(fast.attention.right);
  EXPECT_TRUE(fast.startled);
  EXPECT_NEAR(state.startle_cooldown, t - pass.dt + 6, 1e-9);
  EXPECT_TRUE(state.trail.empty());

  // A second crossing within 6 s is ignored.
  t += 2;
  EXPECT_NE(sweep(650, 450, 40, 0.2).attention.kind, Attention::Kind::startled);

  // After the cooldown, 800 points per second is not enough.
  t += 10;
  state.trail.clear();
  EXPECT_NE(sweep(450, 650, 40, 0.25).attention.kind, Attention::Kind::startled);
  // ... but leftwards at 1000 is.
  t += 3;
  state.trail.clear();
  PointerOutcome left = sweep(650, 450, 40, 0.2);
  EXPECT_EQ(left.attention.kind, Attention::Kind::startled);
  EXPECT_FALSE(left.attention.right);
  // Outside the roam mode the startle is not counted.
  t += 10;
  state.trail.clear();
  pass.mode = PetMode::stay;
  PointerOutcome stay = sweep(450, 650, 40, 0.2);
  EXPECT_EQ(stay.attention.kind, Attention::Kind::startled);
  EXPECT_FALSE(stay.startled);
}

TEST_F(Pointer, CrossingAboveThePetDoesNotStartle) {
  pass.dt = 0.025;
  EXPECT_NE(sweep(450, 650, 80 + 31, 0.2).attention.kind, Attention::Kind::startled);
}

TEST_F(Pointer, StrokingShowsHeartsForFourSecondsAndCountsOnce) {
  // Left and right by 20 points over the middle, four times within 1.6 s.
  const double xs[] = {540, 560, 540, 560, 540};
  int counted = 0;
  bool petted = false;
  for (double x : xs) {
    for (int i = 0; i < 10; ++i) {
      auto out = at(PointerPoint{x, 40});
      counted += out.petted;
      petted = out.petted_now;
    }
  }
  EXPECT_TRUE(petted);
  EXPECT_TRUE(state.attentive);
  // The hearts stay for 4 s after the last back-and-forth, counted once.
  const double until = state.petted_until;
  EXPECT_NEAR(until, t - pass.dt + 4, 1e-9);
  while (t < until) {
    auto out = at(PointerPoint{1500, 40});
    EXPECT_TRUE(out.petted_now);
    counted += out.petted;
  }
  EXPECT_FALSE(at(PointerPoint{1500, 40}).petted_now);
  EXPECT_EQ(counted, 1);
  // Not while napping.
  state.petted_until = t + 4;
  pass.napping = true;
  EXPECT_FALSE(at(PointerPoint{550, 40}).petted_now);
}

TEST_F(Pointer, RestingNearMakesAttentiveAndLeavingEndsIt) {
  PointerOutcome out;
  for (int i = 0; i < 22; ++i) out = at(PointerPoint{620, 20});  // beside the pet
  EXPECT_EQ(out.attention.kind, Attention::Kind::none);
  for (int i = 0; i < 3; ++i) out = at(PointerPoint{620, 20});
  EXPECT_EQ(out.attention.kind, Attention::Kind::attentive);
  // Away: still attentive for 2.5 s.
  for (int i = 0; i < 80; ++i) out = at(PointerPoint{1500, 20});
  EXPECT_EQ(out.attention.kind, Attention::Kind::attentive);
  for (int i = 0; i < 5; ++i) out = at(PointerPoint{1500, 20});
  EXPECT_EQ(out.attention.kind, Attention::Kind::none);
  // A pointer sweeping about near the pet does not count as resting.
  for (int i = 0; i < 60; ++i) out = at(PointerPoint{i % 2 ? 610.0 : 680.0, 20});
  EXPECT_EQ(out.attention.kind, Attention::Kind::none);
}

TEST_F(Pointer, FadesUnderThePointer) {
  at(PointerPoint{550, 40});
  at(PointerPoint{550, 40});
  at(PointerPoint{550, 40});
  EXPECT_GT(opacity, 0.3);
  PointerOutcome out;
  for (int i = 0; i < 4; ++i) out = at(PointerPoint{550, 40});  // 0.21 s in all
  EXPECT_EQ(opacity, 0.3);
  EXPECT_TRUE(out.opacity_settled);
  // Above the pet it comes back.
  for (int i = 0; i < 3; ++i) out = at(PointerPoint{550, 85});
  EXPECT_FALSE(out.opacity_settled);
  for (int i = 0; i < 4; ++i) out = at(PointerPoint{550, 85});
  EXPECT_EQ(opacity, 1.0);
  // Off: no fading.
  pass.fade_under_pointer = false;
  for (int i = 0; i < 10; ++i) at(PointerPoint{550, 40});
  EXPECT_EQ(opacity, 1.0);
}

TEST_F(Pointer, ReactOffStillFadesAndDrags) {
  pass.react_pointer = false;
  pass.dt = 0.025;
  EXPECT_EQ(sweep(450, 650, 40, 0.2).attention.kind, Attention::Kind::none);
  for (int i = 0; i < 40; ++i) at(PointerPoint{550, 40});
  EXPECT_FALSE(state.attentive);
  EXPECT_TRUE(state.trail.empty());
  EXPECT_EQ(opacity, 0.3);
  at(PointerPoint{550, 40}, {PetInput::held, 7, 600, 300});
  EXPECT_EQ(motion.action, PetAction::Dragged);
}

TEST_F(Pointer, PickUpCarryAndDrop) {
  // A click without moving counts nothing.
  at(std::nullopt, {PetInput::held, 7, 500, 100});
  EXPECT_EQ(motion.action, PetAction::Dragged);
  EXPECT_TRUE(state.dragging);
  EXPECT_EQ(opacity, 1);
  auto out = at(std::nullopt, {PetInput::released, 7, 500, 100});
  EXPECT_FALSE(out.dragged);
  EXPECT_EQ(motion.action, PetAction::Stand);
  EXPECT_FALSE(state.dragging);

  // Carried 9 points along the floor: counted.
  at(std::nullopt, {PetInput::held, 7, 500, 100});
  out = at(std::nullopt, {PetInput::released, 7, 509, 100});
  EXPECT_TRUE(out.dragged);
  EXPECT_EQ(motion.x, 509);

  // Dropped in the air without moving: counted, and the pet stays up there.
  at(std::nullopt, {PetInput::held, 7, 509, 300});
  EXPECT_EQ(motion.height, 200);
  out = at(std::nullopt, {PetInput::released, 7, 509, 300});
  EXPECT_TRUE(out.dragged);
  EXPECT_EQ(motion.height, 200);
  EXPECT_GE(motion.hang, 12);

  // Carried to the right by 12 or more it faces right; the pointer state is reset.
  motion.facing = false;
  state.attentive = true;
  at(std::nullopt, {PetInput::held, 7, 509, 100});
  EXPECT_FALSE(state.attentive);
  at(std::nullopt, {PetInput::held, 7, 530, 100});
  EXPECT_TRUE(motion.facing);

  // A press that ends elsewhere drops the pet where it was carried.
  out = at(std::nullopt, {PetInput::held, 99, 0, 0});
  EXPECT_EQ(motion.action, PetAction::Stand);
  EXPECT_EQ(motion.x, 530);
  EXPECT_FALSE(out.dragged);

  // A release without a press on this pet still drops it at the release point.
  out = at(std::nullopt, {PetInput::released, 7, 700, 100});
  EXPECT_EQ(motion.x, 700);
  EXPECT_FALSE(out.dragged);
}

TEST_F(Pointer, NearTest) {
  EXPECT_FALSE(pointer_near(state, 500, 100, 80));
  at(PointerPoint{900, 10});
  EXPECT_TRUE(pointer_near(state, 500, 100, 80));
  at(PointerPoint{920, 10});
  EXPECT_FALSE(pointer_near(state, 500, 100, 80));
  at(PointerPoint{550, 279});
  EXPECT_TRUE(pointer_near(state, 500, 100, 80));
}

}  // namespace
}  // namespace tw
