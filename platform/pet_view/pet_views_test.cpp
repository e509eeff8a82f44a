/*
 * Checks pet placement, drawing, pointer handling and screen geometry against a fake backend,
 * without a display. The fixture registers two forms and shows the pets; a test then registers
 * pets, feeds updates and reads the recorded windows. A form has to be registered before a pet
 * that uses it, and a pet before its updates count. Presses are followed through the pointer
 * input, which is read with take_pointer_input and lives outside the views.
 */
#include "platform/pet_view/pet_views.h"

#include <gtest/gtest.h>

#include "platform/pet_view/pet_input.h"
#include "platform/pet_view/pet_views_fake.h"

namespace tw {
namespace {

PetImageRef image(uint32_t w, uint32_t h) {
  return premultiply_rgba(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255));
}

class Views : public ::testing::Test {
 protected:
  FakePetWindows windows;
  // Keeps a reference to the backend, so it is declared after it: the backend exists first and is
  // destroyed last.
  PetViews views{windows};
  PetScreen screen{0, 1920, 40, 1080};

  void SetUp() override {
    // The pointer input is not part of the fixture, so what an earlier test left there would
    // otherwise be read here.
    clear_pointer_input();
    // Form 1: 200 × 100 pixel frames, two prepared images: 100 × 50 points.
    ASSERT_TRUE(views.register_form_images({image(200, 100), image(200, 100)}, 1.0, 1));
    // Form 2: taller.
    ASSERT_TRUE(views.register_form_images({image(200, 160)}, 1.0, 2));
    // Views start out hidden; without this call new windows would be created with shown false.
    views.show_all_pets(true);
  }

  // The defaults describe a pet that stands in the strip: height counts from the screen's floor,
  // and either a height above 0 or interactive moves it to its own window.
  PetUpdate update(uint64_t pet, double x, double height = 0, bool interactive = false, uint32_t form = 1) {
    PetUpdate u;
    u.pet_no = pet;
    u.form_no = form;
    u.frame = FramePrepared{0};
    u.x = x;
    u.height = height;
    u.screen = screen;
    u.interactive = interactive;
    return u;
  }
  const FakePetWindows::Window& window(PetWindowId id) { return windows.windows.at(id); }
};

TEST(PetImages, PremultiplyRoundsLikeTheFormula) {
  // Colours are scaled by alpha / 255: with alpha 128, 255 becomes 128 (0x80) and 128 becomes
  // 64.25, rounded to 64 (0x40). The second pixel has alpha 0, so its colours vanish.
  auto img = premultiply_rgba(2, 1, {255, 128, 0, 128, 10, 20, 30, 0});
  EXPECT_EQ(img->argb[0], 0x80804000u);
  EXPECT_EQ(img->argb[1], 0x00000000u);
}

TEST_F(Views, StandingPetsShareAStripOthersGetTheirOwnWindow) {
  ASSERT_TRUE(views.register_pet(1, 1));
  ASSERT_TRUE(views.register_pet(2, 2));
  views.apply_pet_updates({update(1, 300.4)});
  auto strip = views.strip_window(screen);
  ASSERT_TRUE(strip);
  EXPECT_EQ(windows.open_windows(), 1u);
  EXPECT_EQ(window(*strip).frame, (PetRect{0, 40, 1920, 50 + 34}));
  EXPECT_EQ(window(*strip).input, std::nullopt);  // lets every click through
  EXPECT_TRUE(window(*strip).shown);
  // The strip grows for a taller pet, and only grows.
  views.apply_pet_updates({update(2, 900, 0, false, 2)});
  // Form 2 is 160 pixels high, which makes 80 points at scale 1; the bubble room comes on top.
  EXPECT_EQ(window(*strip).frame.height, 80 + 34);
  EXPECT_EQ(windows.open_windows(), 1u);
  ASSERT_EQ(window(*strip).sprites.size(), 2u);
  // Sprites come in pet number order, so this is pet 1, with its 300.4 rounded to a whole point.
  EXPECT_EQ(window(*strip).sprites[0].x, 300);
  EXPECT_EQ(window(*strip).sprites[0].width, 100);

  // Off the floor: a window of its own that ignores the pointer.
  views.apply_pet_updates({update(1, 300, 0.5)});
  auto own = views.own_window(1);
  ASSERT_TRUE(own);
  EXPECT_EQ(window(*own).frame, (PetRect{300, 41, 100, 84}));  // 40.5 rounded away from zero
  EXPECT_EQ(window(*own).input, std::nullopt);
  ASSERT_EQ(window(*own).sprites.size(), 1u);
  EXPECT_EQ(window(*strip).sprites.size(), 1u);
  // Interactive: the pet's own area takes the pointer; the room above does not.
  views.apply_pet_updates({update(1, 300, 0, true)});
  // The pet is back on the floor but keeps the same window, because the pointer may act on it.
  EXPECT_EQ(window(*own).input, (PetRect{0, 0, 100, 50}));
  EXPECT_EQ(window(*own).frame.y, 40);

  // Both pets gone: the strip closes.
  views.apply_pet_updates({update(1, 300)});
  // On the floor and no longer interactive, pet 1 returns to the strip, and its own window closes
  // in the same update.
  EXPECT_TRUE(window(*own).closed);
  EXPECT_FALSE(views.own_window(1));
  views.remove_pet_window(1);
  // Pet 2 still stands in the strip, which keeps it open.
  EXPECT_FALSE(window(*strip).closed);
  views.remove_pet_window(2);
  EXPECT_TRUE(window(*strip).closed);
  EXPECT_EQ(windows.open_windows(), 0u);
}

TEST_F(Views, EveryFloorHasItsOwnStrip) {
  ASSERT_TRUE(views.register_pet(1, 1));
  ASSERT_TRUE(views.register_pet(2, 1));
  PetUpdate a = update(1, 100), b = update(2, 2000);
  b.screen = {1920, 3840, 40, 1080};  // same floor, another left edge
  views.apply_pet_updates({a, b});
  EXPECT_EQ(views.strip_count(), 2u);
  // Sprite positions count from the strip's left edge: 2000 - 1920 = 80.
  EXPECT_EQ(window(*views.strip_window(b.screen)).sprites.at(0).x, 80);
  // Walking over to the other screen leaves the first strip empty: it closes.
  a.screen = b.screen;
  a.x = 2500;
  views.apply_pet_updates({a});
  EXPECT_EQ(views.strip_count(), 1u);
  // Pet 2 had no update in this batch, yet it must be in the redrawn strip.
  EXPECT_EQ(window(*views.strip_window(b.screen)).sprites.size(), 2u);
}

TEST_F(Views, ImagesFacingOpacityAndBubble) {
  ASSERT_TRUE(views.register_pet(1, 1));
  PetUpdate u = update(1, 100);
  u.facing = false;
  u.opacity = 1.7;
  u.bubble = "💤";
  views.apply_pet_updates({u});
  PetWindowId strip = *views.strip_window(screen);
  PetSprite s = window(strip).sprites.at(0);
  EXPECT_FALSE(s.facing);
  // 1.7 is clamped to full opacity.
  EXPECT_EQ(s.opacity, 1.0);
  EXPECT_EQ(s.bubble, "💤");
  // The bubble is placed in strip coordinates, so the pet's left edge at 100 is part of the sum.
  EXPECT_EQ(s.bubble_x, 100 + 28);
  EXPECT_EQ(s.bubble_y, 44);
  // A prepared index outside the form's images leaves the image as it was.
  PetImageRef first = s.image;
  // Form 1 has two images, so only 0 and 1 are valid.
  u.frame = FramePrepared{5};
  u.bubble.reset();
  views.apply_pet_updates({u});
  EXPECT_EQ(window(strip).sprites.at(0).image, first);
  // A decoded frame replaces it; keep leaves it.
  PetImageRef decoded = image(200, 100);
  u.frame = decoded;
  views.apply_pet_updates({u});
  EXPECT_EQ(window(strip).sprites.at(0).image, decoded);
  EXPECT_EQ(window(strip).sprites.at(0).bubble, std::nullopt);
  u.frame = FrameKeep{};
  views.apply_pet_updates({u});
  EXPECT_EQ(window(strip).sprites.at(0).image, decoded);
  // Unknown pets and forms are skipped.
  u.pet_no = 9;
  // Comparing the count of sprite sets, not the sprites, also catches a needless redraw with the
  // same content.
  int sets = window(strip).sprite_sets;
  views.apply_pet_updates({u});
  EXPECT_EQ(window(strip).sprite_sets, sets);
}

TEST_F(Views, FormImageSizeFollowsTheClampedScale) {
  // 200 pixels are 100 points at scale 1. Scale 4 gives 200 points, so it is held to 2; further
  // down, 0.1 gives 50 points, so it is raised to 0.5.
  ASSERT_TRUE(views.register_form_images({image(200, 100)}, 4, 7));
  ASSERT_TRUE(views.register_pet(1, 7));
  // Height 1 puts the pet in its own window, whose frame is as wide as the pet.
  views.apply_pet_updates({update(1, 0, 1, false, 7)});
  EXPECT_EQ(window(*views.own_window(1)).frame.width, 200);
  ASSERT_TRUE(views.register_form_images({image(200, 100)}, 0.1, 8));
  ASSERT_TRUE(views.register_pet(2, 8));
  views.apply_pet_updates({update(2, 0, 1, false, 8)});
  EXPECT_EQ(window(*views.own_window(2)).frame.width, 50);
  EXPECT_FALSE(views.register_form_images({}, 1, 9));
  // The empty image list was refused, so form 9 does not exist and no pet can take it.
  EXPECT_FALSE(views.register_pet(3, 9));
}

TEST_F(Views, PickUpCarryAndLetGo) {
  ASSERT_TRUE(views.register_pet(1, 1));
  // Not interactive: a press does nothing.
  views.apply_pet_updates({update(1, 300, 0.5)});
  views.mouse_down(1, 320, 60);
  EXPECT_EQ(take_pointer_input().kind, PetInput::none);

  views.apply_pet_updates({update(1, 300, 0, true)});
  // Has to be set before the press: an update that finds the button up ends the hold, and this
  // test sends one while carrying.
  windows.button_down = true;
  views.mouse_down(1, 320, 60);  // grab 20, 20
  PetInput in = take_pointer_input();
  EXPECT_EQ(in.kind, PetInput::held);
  EXPECT_EQ(in.pet_no, 1u);
  // The input reports the pet's left edge, not the pointer at 320.
  EXPECT_EQ(in.x, 300);
  // The grab offset is subtracted and the result rounded: 400.4 - 20 = 380.4 gives 380, and 260 -
  // 20 = 240.
  views.mouse_dragged(1, 400.4, 260);
  PetWindowId own = *views.own_window(1);
  EXPECT_EQ(window(own).frame.x, 380);
  EXPECT_EQ(window(own).frame.y, 240);
  in = take_pointer_input();
  EXPECT_EQ(in.kind, PetInput::held);
  EXPECT_EQ(in.y, 240);
  // Updates while held do not move the window.
  views.apply_pet_updates({update(1, 380, 200, true)});
  EXPECT_EQ(window(own).frame.y, 240);
  views.mouse_up(1, 420, 270);
  in = take_pointer_input();
  EXPECT_EQ(in.kind, PetInput::released);
  // The release uses the pointer's last position: 420 - 20 = 400.
  EXPECT_EQ(in.x, 400);
  EXPECT_EQ(take_pointer_input().kind, PetInput::none);  // taken out
}

TEST_F(Views, ReleaseOutsideEveryWindowIsCaughtAtTheNextUpdate) {
  ASSERT_TRUE(views.register_pet(1, 1));
  views.apply_pet_updates({update(1, 300, 0, true)});
  windows.button_down = true;
  views.mouse_down(1, 310, 50);
  // No mouse_up follows; the next update has to notice through primary_button_down that the hold
  // is over.
  windows.button_down = false;
  views.apply_pet_updates({update(1, 300, 0, true)});
  EXPECT_FALSE(views.held(1));
  PetInput in = take_pointer_input();
  EXPECT_EQ(in.kind, PetInput::released);
  // Without a pointer position from a release, the pet is let go where its window stands.
  EXPECT_EQ(in.x, 300);
}

TEST_F(Views, HidingClosingAndFullScreen) {
  ASSERT_TRUE(views.register_pet(1, 1));
  ASSERT_TRUE(views.register_pet(2, 1));
  views.apply_pet_updates({update(1, 300), update(2, 800, 0, true)});
  PetWindowId strip = *views.strip_window(screen), own = *views.own_window(2);
  windows.button_down = true;
  views.mouse_down(2, 810, 50);
  views.set_pets_hidden(true);
  EXPECT_FALSE(window(strip).shown);
  EXPECT_FALSE(window(own).shown);
  EXPECT_FALSE(views.held(2));
  // Hiding discards the pending press altogether; it does not turn into a release.
  EXPECT_EQ(take_pointer_input().kind, PetInput::none);
  // Applies to windows that already exist, even while they are hidden.
  views.set_in_fullscreen(true);
  EXPECT_TRUE(window(strip).in_fullscreen);
  EXPECT_TRUE(window(own).in_fullscreen);
  views.show_all_pets(true);
  EXPECT_TRUE(window(own).shown);

  // Hiding ended the first hold, so a new one is needed to show that closing drops a pending press
  // too.
  views.mouse_down(2, 810, 50);
  views.close_all_pets();
  EXPECT_EQ(take_pointer_input().kind, PetInput::none);
  EXPECT_EQ(windows.open_windows(), 0u);
  EXPECT_EQ(views.pet_count(), 0u);
  EXPECT_FALSE(views.register_pet(3, 1));  // the form images went too
}

TEST_F(Views, NewWindowsWhileHiddenStayOut) {
  views.show_all_pets(false);
  ASSERT_TRUE(views.register_pet(1, 1));
  views.apply_pet_updates({update(1, 300)});
  EXPECT_FALSE(window(*views.strip_window(screen)).shown);
}

TEST_F(Views, OffTheMainThreadNothingChanges) {
  windows.main_thread = false;
  EXPECT_FALSE(views.register_pet(1, 1));
  EXPECT_FALSE(views.register_form_images({image(2, 2)}, 1, 5));
  EXPECT_TRUE(views.screen_query(false).empty());
  windows.main_thread = true;
  // Registered on the main thread, so that the thread check alone can explain why the update below
  // opens no window.
  ASSERT_TRUE(views.register_pet(1, 1));
  windows.main_thread = false;
  views.apply_pet_updates({update(1, 300)});
  EXPECT_EQ(windows.open_windows(), 0u);
}

TEST_F(Views, ScreensFromMonitorWorkAreas) {
  // Primary 1920 × 1080 with a 40-point panel at the bottom; a second
  // monitor to its right, 1280 × 1024, its top aligned.
  windows.screens = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}}};
  auto s = views.screen_query(false);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].left, 0);
  EXPECT_EQ(s[0].right, 1920);
  // Turned to y up from the primary's bottom edge: 1080 - 1040 = 40.
  EXPECT_EQ(s[0].floor, 40);
  EXPECT_EQ(s[0].top, 1080);
  EXPECT_EQ(s[1].left, 1920);
  // The second monitor's bottom edge lies at 1024 from the top, so its floor is 1080 - 1024 = 56
  // above the primary's bottom.
  EXPECT_EQ(s[1].floor, 56);
  EXPECT_EQ(s[1].top, 1080);
  // A full-screen window in front: its display's whole frame with the flag.
  windows.fullscreen = Rect{0.5, 0, 1920, 1080.5};
  EXPECT_EQ(views.screen_query(true)[0].floor, 0);
  EXPECT_EQ(views.screen_query(false)[0].floor, 40);
  windows.screens.clear();
  EXPECT_TRUE(views.screen_query(true).empty());
}

}  // namespace
}  // namespace tw
