/*
 * Checks the frame store's lookup, eviction and byte accounting with blank images of known cost,
 * then decodes frames of the built-in form. The size and byte totals are checked together, since
 * an entry dropped without its cost would upset later evictions.
 */
#include "modules/pet_desktop/decoded_frames.h"

#include <gtest/gtest.h>

#include <memory>

#include "modules/pet_desktop/tabby_form.h"

namespace tw {
namespace {

// An image of w × h pixels costs w × h × 4 bytes.
PetImageRef image(uint32_t w, uint32_t h) {
  auto made = std::make_shared<PetImage>();
  made->width = w;
  made->height = h;
  // The pixel count is what the store charges for, so the buffer is given its real length.
  made->argb.assign(size_t(w) * h, 0);
  return made;
}

TEST(DecodedFrames, KeepsBySizeAndDropsAFrameOfAnotherSize) {
  DecodedFrames frames;
  auto small = image(2, 2);
  frames.keep(1, 5, small);
  EXPECT_EQ(frames.find(1, 5, 2, 2), small);
  EXPECT_FALSE(frames.find(2, 5, 2, 2));  // another form's frame 5
  EXPECT_FALSE(frames.find(1, 6, 2, 2));
  // The pets were resized: the old image goes.
  EXPECT_FALSE(frames.find(1, 5, 3, 3));
  // The failed lookup itself removed the entry; nothing else here drops it.
  EXPECT_EQ(frames.size(), 0u);
  EXPECT_EQ(frames.bytes(), 0u);
}

TEST(DecodedFrames, TheOldestGoFirstOnceOverBudgetAndTheNewestAlwaysStays) {
  DecodedFrames frames(3 * 16);  // three 2×2 images
  for (uint64_t f = 0; f < 3; ++f) frames.keep(1, f, image(2, 2));
  EXPECT_EQ(frames.bytes(), 48u);
  // The order, newest first, goes from 2, 1, 0 to 0, 2, 1, which leaves frame 1 next to go.
  ASSERT_TRUE(frames.find(1, 0, 2, 2));  // frame 0 is the newest now
  frames.keep(1, 3, image(2, 2));
  EXPECT_FALSE(frames.find(1, 1, 2, 2));  // the oldest went
  EXPECT_TRUE(frames.find(1, 0, 2, 2));
  EXPECT_TRUE(frames.find(1, 2, 2, 2));
  EXPECT_EQ(frames.size(), 3u);

  // With 48 bytes held, these 400 push out the three older images; the loop then stops at one
  // entry although 400 is over the budget of 48.
  frames.keep(1, 9, image(10, 10));  // larger than the whole budget
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames.find(1, 9, 10, 10));
  EXPECT_EQ(frames.bytes(), 400u);
}

TEST(DecodedFrames, KeepingAFrameAgainReplacesItAndForgetTakesOneFormOnly) {
  DecodedFrames frames;
  frames.keep(1, 0, image(2, 2));
  // The first image's 16 bytes are given back before 3 × 3 × 4 = 36 are added.
  frames.keep(1, 0, image(3, 3));
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.bytes(), 36u);
  frames.keep(2, 0, image(2, 2));
  frames.keep(1, 1, image(2, 2));
  // Form 1 holds 36 + 16 bytes and form 2 holds 16, so 16 remain.
  frames.forget(1);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames.find(2, 0, 2, 2));
  EXPECT_EQ(frames.bytes(), 16u);
}

TEST(DecodeFrameAt, DecodesTheBuiltInFormAtTheAskedSizeAndRefusesMissingFrames) {
  // The built-in form loads although the forms directory does not exist.
  auto form = load_form("/nonexistent-forms", "tabby");
  ASSERT_TRUE(form.ok()) << form.error().text();
  auto decoded = decode_frame_at(*form, 0, 40, 30);
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)->width, 40u);
  EXPECT_EQ((*decoded)->height, 30u);
  EXPECT_FALSE(decode_frame_at(*form, form->frames.size(), 40, 30));

  LoadedForm broken = *form;
  broken.frames[0].source = std::filesystem::path("/nonexistent-forms/frame.webp");
  EXPECT_FALSE(decode_frame_at(broken, 0, 40, 30));
  // Bytes in the cache are taken before the frame's source, so this call fails in decoding, where
  // the one before failed in reading the file.
  broken.cache[0] = "not an image";
  EXPECT_FALSE(decode_frame_at(broken, 0, 40, 30));
}

}  // namespace
}  // namespace tw
