/*
 * Checks how pet forms are loaded, decoded and served, using a small installed form "fox" beside
 * the built-in "tabby". The fixture builds a forms folder for each test and passes it in place of
 * the data folder, so tests may break or replace files freely. Loading is checked through frame
 * lists, warm indexes and error messages. Serving is checked through exact bytes for good names
 * and an empty result for bad names, links, FIFOs and oversized files. The last test covers the
 * content types and cache headers that serve_mibo_file adds.
 */
#include "modules/pet_desktop/pet_form.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/testing/odd_files.h"
#include "modules/pet_desktop/mibo_package.h"
#include "modules/pet_desktop/mibo_scheme.h"
#include "modules/pet_desktop/tabby_form.h"
#include "modules/pet_desktop/testing/form_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using tw::pet_testing::webp_image;
using tw::pet_testing::write_file;

std::string webp(int w, int h, bool alpha) { return webp_image(w, h, alpha); }
void write(const fs::path& path, const std::string& bytes) { write_file(path, bytes); }

// Writes "fox" anew for each test. The texts in run_000 and walk_007 are no images, which works
// because serving hands out bytes without decoding them. mibo.json and thumb.webp exist on disk,
// so a refusal of them comes from their names and not from a missing file.
class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test runs that go on at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("tw-form-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended early may have left a folder of the same name.
    fs::remove_all(dir_);
    tw::pet_testing::write_small_form(dir_, "fox");
    write(dir_ / "fox" / "run_000.webp", "run frame");
    write(dir_ / "fox" / "walk_007.webp", "walk 7");
    write(dir_ / "fox" / "mibo.json", "{}");
    write(dir_ / "fox" / "thumb.webp", "thumb");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Forms, LoadsTheBuiltinForm) {
  auto form = load_form(dir_, "tabby");
  ASSERT_TRUE(form.ok()) << form.error().text();
  EXPECT_EQ(form->frames.size(), 560u);
  // Half of the 225 by 155 pixels that the built-in frames decode to.
  EXPECT_EQ(form->base_size.width, 112.5);
  EXPECT_EQ(form->base_size.height, 77.5);
  std::vector<uint64_t> warm;
  // The walk cycle is frames 0 to 29; 77 is the last stop frame and 142 the last sit frame.
  for (uint64_t i = 0; i < 30; ++i) warm.push_back(i);
  warm.push_back(77);
  warm.push_back(142);
  EXPECT_EQ(form->warm, warm);
  // Loading applies no scale; present_form in pet_loop.cpp does that later.
  EXPECT_EQ(form->motion, form->base_motion);
  // An id that is not installed gets the built-in form without an error.
  auto other = load_form(dir_, "missing");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->frames.size(), 560u);
}

// load_form decodes just the first frame, so a damaged later frame would show up here and not in
// the loading tests.
TEST_F(Forms, EveryBuiltinFrameDecodesWithTransparency) {
  for (size_t c = 0; c < kClipCount; ++c) {
    for (std::string_view bytes : tabby_frames(static_cast<Clip>(c))) {
      auto image = decode_webp(bytes, kMaxPackageSide);
      ASSERT_TRUE(image.ok()) << CLIP_NAMES[c];
      EXPECT_EQ(image->width, 225u);
      EXPECT_EQ(image->height, 155u);
      // Pixels are RGBA, so index 3 is the alpha of the top left pixel.
      EXPECT_EQ(image->pixels[3], 0) << "the corner is transparent";
    }
  }
  auto preview = decode_webp(tabby_preview(), kMaxPackageSide);
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview->width, preview->height);
}

TEST_F(Forms, LoadsAnInstalledForm) {
  auto form = load_form(dir_, "fox");
  ASSERT_TRUE(form.ok()) << form.error().text();
  ASSERT_EQ(form->frames.size(), 7u);
  // Frames of all clips share one list: three walk frames take 0 to 2, so the first stop frame is
  // 3.
  EXPECT_EQ(std::get<fs::path>(form->frames[3].source), dir_ / "fox" / "stop_000.webp");
  EXPECT_EQ(std::get<fs::path>(form->frames[6].source), dir_ / "fox" / "sit_001.webp");
  // Walk frames 0, 1 and 2, then the last stop frame 4 and the last sit frame 6.
  EXPECT_EQ(form->warm, (std::vector<uint64_t>{0, 1, 2, 4, 6}));
  EXPECT_EQ(form->base_size.width, 20.0);

  // The form is already loaded, so the lost file is noticed when its frame is decoded.
  fs::remove(dir_ / "fox" / "sit_001.webp");
  auto missing = decode_frame(form->frames[6]);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), Message("error.pet.image").with("detail", "frame missing"));
}

TEST_F(Forms, LoadFailures) {
  write(dir_ / "bad" / "form.json", R"({"fps": 0, "walk": {"frames": 3, "speed_px_per_second": 60,
    "start_from_stand": 1}})");
  auto bad = load_form(dir_, "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().key(), "error.mibo.bad_package");

  // The byte E9 on its own is not valid UTF-8. This is reported as an image error with a detail,
  // unlike the manifest above, whose text is readable but whose fps of 0 breaks the rules.
  write(dir_ / "latin" / "form.json", "{\"fps\": 12, \"x\": \"\xE9\"}");
  auto latin = load_form(dir_, "latin");
  ASSERT_FALSE(latin.ok());
  EXPECT_EQ(latin.error(), Message("error.pet.image").with("detail", "stream did not contain valid UTF-8"));

  write(dir_ / "opaque" / "form.json", R"({"fps": 12, "walk": {"frames": 2, "speed_px_per_second": 60,
    "start_from_stand": 1}})");
  // The manifest names two frames but one is written: loading stops at the first, which has no
  // alpha.
  write(dir_ / "opaque" / "walk_000.webp", webp(8, 8, false));
  auto opaque = load_form(dir_, "opaque");
  ASSERT_FALSE(opaque.ok());
  EXPECT_EQ(opaque.error(), Message("error.pet.image").with("detail", "no alpha channel"));

  auto junk = decode_webp("RIFF....WEBPjunk", kMaxPackageSide);
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().key(), "error.pet.image");
}

TEST_F(Forms, FramePaths) {
  // Numbers are padded to three digits and longer ones are kept whole: 7 gives 007, 1234 stays
  // 1234.
  EXPECT_EQ(frame_path("/m", "fox", "walk", 7), fs::path("/m/fox/walk_007.webp"));
  EXPECT_EQ(frame_path("/m", "fox", "slowdown", 44), fs::path("/m/fox/slowdown_044.webp"));
  EXPECT_EQ(frame_path("/m", "fox", "walk", 1234), fs::path("/m/fox/walk_1234.webp"));
}

TEST_F(Forms, ServesOnlyFormFilesByName) {
  // Copies the bytes into a string, so results compare by content and outlive the FormFile.
  auto get = [&](std::string_view id, std::string_view file) -> std::optional<std::string> {
    auto f = read_form_file(dir_, id, file);
    if (!f) return std::nullopt;
    return std::string(f->bytes());
  };
  const auto tabby = [](Clip c, size_t n) { return std::string(tabby_frames(c)[n]); };
  EXPECT_EQ(get("tabby", "form.json"), std::string(tabby_manifest_text()));
  EXPECT_EQ(get("tabby", "walk/29"), tabby(Clip::walk, 29));
  EXPECT_EQ(get("tabby", "walk/+5"), tabby(Clip::walk, 5));
  EXPECT_EQ(get("tabby", "wake/119"), tabby(Clip::wake, 119));
  // Walk frames end at 29, and this form has no run, speedup or slowdown frames. The long number
  // has 23 digits, more than 64 bits can hold, and must fail instead of wrapping to a real frame.
  for (const char* none : {"walk/30", "run/0", "speedup/0", "slowdown/0", "walk/", "walk/+", "walk/-1", "walk/-0",
                           "walk/1x", "walk", "Walk/1", "walk/99999999999999999999999", "mibo.json", "thumb.webp",
                           "form.json/", "../form.json"}) {
    EXPECT_EQ(get("tabby", none), std::nullopt) << none;
  }
  EXPECT_EQ(get("fox", "form.json")->substr(0, 7), "{\"fps\":");
  EXPECT_EQ(get("fox", "run/0"), "run frame");
  EXPECT_EQ(get("fox", "walk/7"), "walk 7");
  // Leading zeros do not change the number, so 7, 007 and 0007 all reach walk_007.webp.
  EXPECT_EQ(get("fox", "walk/007"), "walk 7");
  EXPECT_EQ(get("fox", "walk/0007"), "walk 7");
  // "walk/+7" and "walk/7/" are refused although frame 7 exists; the built-in form does take a
  // plus sign.
  for (const char* none : {"walk/12345", "walk/+7", "walk/8", "mibo.json", "thumb.webp", "walk/7/", "jump/0"}) {
    EXPECT_EQ(get("fox", none), std::nullopt) << none;
  }
  // Ids are checked before a path is built: nothing outside "mibos" is read.
  write(dir_ / "outside" / "form.json", "secret");
  // With a real manifest in the nested folder, "fox/in" can fail only because of the id.
  write(dir_ / "fox" / "in" / "form.json", "nested");
  for (const char* id : {"../fox", "fox/in", "fox/..", "..", ".", "", "Fox", "fox.in", "/etc"}) {
    EXPECT_EQ(get(id, "form.json"), std::nullopt) << id;
  }
  // The view is five bytes long with a zero inside. A C string call would stop there and see
  // "fox", so the whole view has to be checked.
  EXPECT_EQ(get(std::string_view("fox\0x", 5), "form.json"), std::nullopt);
  EXPECT_EQ(get("nothere", "form.json"), std::nullopt);
}

// A frame or manifest of an installed form that is a link (to a file
// outside the form), a FIFO or larger than memory is not served, does not
// block and takes no memory for its size.
TEST_F(Forms, ServesNoLinkAndNoFifo) {
  for (testing::Odd kind : {testing::Odd::fifo, testing::Odd::link_to_file, testing::Odd::huge}) {
    SCOPED_TRACE(testing::odd_name(kind));
    testing::plant_odd(dir_ / "fox" / "walk_007.webp", kind, "a secret");
    EXPECT_FALSE(read_form_file(dir_, "fox", "walk/7"));
    EXPECT_FALSE(serve_mibo_file("fox", "walk/7", dir_));
    testing::plant_odd(dir_ / "fox" / "form.json", kind, R"({"fps": 12})");
    EXPECT_FALSE(read_form_file(dir_, "fox", "form.json"));
  }
}

// The package rules bound what an installed file may hold; a larger one was
// put there by something else and is not served.
TEST_F(Forms, ServesNothingLargerThanAPackageMayHold) {
  // The limit itself is allowed: exactly kMaxPackageImage bytes are served, one more is not.
  write(dir_ / "fox" / "walk_007.webp", std::string(kMaxPackageImage, 'w'));
  EXPECT_EQ(read_form_file(dir_, "fox", "walk/7")->bytes().size(), kMaxPackageImage);
  write(dir_ / "fox" / "walk_007.webp", std::string(kMaxPackageImage + 1, 'w'));
  EXPECT_FALSE(read_form_file(dir_, "fox", "walk/7"));
  write(dir_ / "fox" / "form.json", std::string(kMaxPackageJson + 1, ' '));
  EXPECT_FALSE(read_form_file(dir_, "fox", "form.json"));
}

TEST_F(Forms, ServesNoLinksAndOnlyRegularFiles) {
  write(dir_ / "outside" / "secret", "secret");
  auto get = [&](std::string_view id, std::string_view file) -> std::optional<std::string> {
    auto f = read_form_file(dir_, id, file);
    if (!f) return std::nullopt;
    return std::string(f->bytes());
  };
  // Shows that the plain file is served first, so the refusal below is due to the link.
  ASSERT_EQ(get("fox", "walk/7"), "walk 7");
  // A frame or a form.json that is a link to a file elsewhere is not served.
  fs::remove(dir_ / "fox" / "walk_007.webp");
  fs::create_symlink(dir_ / "outside" / "secret", dir_ / "fox" / "walk_007.webp");
  EXPECT_EQ(get("fox", "walk/7"), std::nullopt);
  auto form_json = *get("fox", "form.json");
  // The link's target is a good manifest, so its content cannot be the reason for the refusal.
  fs::copy_file(dir_ / "fox" / "form.json", dir_ / "outside" / "form.json");
  fs::remove(dir_ / "fox" / "form.json");
  fs::create_symlink(dir_ / "outside" / "form.json", dir_ / "fox" / "form.json");
  EXPECT_EQ(get("fox", "form.json"), std::nullopt);
  // Nor is anything in a form folder that is itself a link.
  write(dir_ / "outside" / "run_000.webp", "linked frame");
  // "cat" is a valid id and the folder behind it holds both files asked for; the linked folder
  // alone must stop them.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "cat");
  EXPECT_EQ(get("cat", "form.json"), std::nullopt);
  EXPECT_EQ(get("cat", "run/0"), std::nullopt);
  // A FIFO in place of a frame is refused without blocking the reader.
  fs::remove(dir_ / "fox" / "form.json");
  write(dir_ / "fox" / "form.json", form_json);
  // Opening a FIFO for reading normally waits for a writer, which never comes here.
  ASSERT_EQ(mkfifo((dir_ / "fox" / "walk_006.webp").c_str(), 0600), 0);
  EXPECT_EQ(get("fox", "walk/6"), std::nullopt);
  EXPECT_EQ(get("fox", "run/0"), "run frame");
}

TEST_F(Forms, SchemeCachesOnlyTheBuiltinFormForAYear) {
  auto manifest = serve_mibo_file("tabby", "form.json", dir_);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->body, tabby_manifest_text());
  EXPECT_EQ(manifest->content_type, "application/json");
  // 31536000 seconds are 365 days of 86400 seconds.
  EXPECT_EQ(manifest->cache_control, "max-age=31536000, immutable");
  auto frame = serve_mibo_file("tabby", "walk/0", dir_);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->content_type, "image/webp");
  // An installed form may be installed again with other files under its id.
  auto installed = serve_mibo_file("fox", "walk/7", dir_);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->body, "walk 7");
  EXPECT_EQ(installed->cache_control, "no-cache");
  // The second request must see the new bytes, so serve_mibo_file may not keep installed files in
  // memory.
  write(dir_ / "fox" / "walk_007.webp", "walk 7, again");
  EXPECT_EQ(serve_mibo_file("fox", "walk/7", dir_)->body, "walk 7, again");
  // Names match by exact case, even on a disk that would find form.json under this spelling.
  EXPECT_FALSE(serve_mibo_file("fox", "FORM.JSON", dir_));
  EXPECT_FALSE(serve_mibo_file("tabby", "walk/30", dir_));
}

}  // namespace
}  // namespace tw
