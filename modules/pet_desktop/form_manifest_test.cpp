/*
 * Tests how a form.json text becomes a Motion. read_manifest parses the text and reports faults
 * with line and column, check_form_json adds the range checks and wraps a fault in a message, and
 * Motion::from_manifest turns the parsed clips into frame counts, rates and advances. The cases
 * build small texts with form_text and compare exact error strings, so a change of wording or of a
 * reported position breaks them. The built-in tabby form is checked against fixed numbers.
 */
#include "modules/pet_desktop/form_manifest.h"

#include <gtest/gtest.h>

#include <numeric>

#include "modules/pet_desktop/tabby_form.h"

namespace tw {
namespace {

// A small manifest with every clip; `extra` is spliced in as more members.
std::string form_text(const std::string& walk = R"({"frames": 30, "speed_px_per_second": 80, "start_from_stand": 5})",
                      const std::string& extra = "") {
  // `extra` goes in right after the walk object, so it has to begin with a comma, as in `, "stop":
  // null`.
  return R"({"fps": 24, "walk": )" + walk + extra + "}";
}

// Gives the `detail` of a refusal, or "accepted" when the text passes, so one string comparison
// covers both results. A refusal under another key than error.mibo.bad_package fails the test
// here.
std::string bad_detail(const std::string& text) {
  auto r = check_form_json(text);
  if (r.ok()) return "accepted";
  EXPECT_EQ(r.error().key(), "error.mibo.bad_package");
  return *r.error().param("detail");
}

TEST(FormManifest, BuiltinFormHasItsCountsAndValues) {
  EXPECT_EQ(tabby_manifest_text().size(), 3349u);
  EXPECT_TRUE(tabby_manifest_text().ends_with("}\n"));
  auto m = read_manifest(tabby_manifest_text());
  ASSERT_TRUE(m.ok()) << m.error();
  // from_manifest halves speeds and advances, which is why the expected values below are written
  // as the manifest figure over 2, while rates, counts and frame indices come through unchanged.
  Motion motion = Motion::from_manifest(*m);
  EXPECT_EQ(motion.fps, 24.0);
  EXPECT_EQ(motion.walk_frames, 30u);
  EXPECT_DOUBLE_EQ(motion.walk_speed, 83.9 / 2);
  EXPECT_EQ(motion.walk_start, 5u);
  EXPECT_EQ(motion.stop_enter, 7u);
  EXPECT_DOUBLE_EQ(motion.run_speed, 156.9 / 2);
  EXPECT_EQ(motion.run_enter, 22u);
  EXPECT_EQ(motion.run_exit, 28u);
  EXPECT_EQ(motion.sleep_fps, 8.0);
  EXPECT_EQ(motion.total_frames(), 560u);

  // Takes the length, first, last and sum before halving. The sum is compared with a tolerance
  // because adding dozens of doubles gathers rounding error; a wrong entry in the middle of a list
  // would still shift it.
  auto check = [](const std::vector<double>& list, size_t n, double first, double last, double sum) {
    ASSERT_EQ(list.size(), n);
    EXPECT_DOUBLE_EQ(list.front(), first / 2);
    EXPECT_DOUBLE_EQ(list.back(), last / 2);
    EXPECT_NEAR(std::accumulate(list.begin(), list.end(), 0.0), sum / 2, 1e-9);
  };
  check(motion.stop_advance, 48, 0.97, 0.03, 23.39);
  check(motion.start_advance, 49, 0.0, 3.47, 118.69);
  check(motion.speedup_advance, 37, 2.96, 7.84, 203.93);
  check(motion.slowdown_advance, 45, 7.61, 3.08, 242.06);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(motion.start_advance[i], 0.0);

  // Counts in the order of CLIP_NAMES; they add up to the 560 checked above. The embedded frames
  // must agree with the manifest clip by clip.
  const uint64_t counts[] = {30, 48, 65, 49, 50, 87, 13, 120, 37, 16, 45};
  for (size_t c = 0; c < kClipCount; ++c) {
    EXPECT_EQ(motion.count(static_cast<Clip>(c)), counts[c]) << CLIP_NAMES[c];
    EXPECT_EQ(tabby_frames(static_cast<Clip>(c)).size(), counts[c]) << CLIP_NAMES[c];
  }
  // A clip's offset is the sum of the counts before it: 30 + 48 = 78 for sit.
  EXPECT_EQ(motion.offset(Clip::sit), 78u);
}

TEST(FormManifest, ReaderFaultsNameTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"fps\": 24,\n \"walk\": {\"frames\": 30.0, \"speed_px_per_second\": 1, \"start_from_stand\": 0}}",
       "invalid type: floating point `30.0`, expected u64 at line 2 column 24"},
      {"{\"fps\": 24, \"walk\": {\"frames\": 3e1, \"speed_px_per_second\": 1, \"start_from_stand\": 0}}",
       "invalid type: floating point `30.0`, expected u64 at line 1 column 34"},
      {"{\"fps\": 24, \"walk\": {\"frames\": -3, \"speed_px_per_second\": 1, \"start_from_stand\": 0}}",
       "invalid value: integer `-3`, expected u64 at line 1 column 33"},
      {"{\"fps\": 24,\n\"fps\": 25}", "duplicate field `fps` at line 2 column 5"},
      {"{\"fps\": 24\n}", "missing field `walk` at line 2 column 1"},
      {"{\"walk\": null}", "invalid type: null, expected struct WalkClip at line 1 column 13"},
      {"{\"fps\": \"24\"}", "invalid type: string \"24\", expected f64 at line 1 column 12"},
      {form_text() + " x", "trailing characters at line 1 column 87"},
      {form_text(R"({"frames": 30, "speed_px_per_second": 80})"),
       "missing field `start_from_stand` at line 1 column 61"},
      {form_text(R"({"frames": 2, "speed_px_per_second": 80, "start_from_stand": 0})", R"(, "stop": 5)"),
       "invalid type: integer `5`, expected struct StopClip at line 1 column 94"},
      {form_text(R"({"frames": 2, "speed_px_per_second": 80, "start_from_stand": 0})",
                 R"(, "start": {"frames": 1, "advance_px": [1, "x"]})"),
       "invalid type: string \"x\", expected f64 at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
  EXPECT_EQ(bad_detail("{\"fps\": 24\n}"), "form.json: missing field `walk` at line 2 column 1");
}

TEST(FormManifest, UnknownKeysAndNullClipsAreSkipped) {
  auto m = read_manifest(form_text(R"({"frames": 4, "speed_px_per_second": 80, "start_from_stand": 0, "x": [1]})",
                                   R"(, "stop": null, "width": 225, "source": {"walk": "a"})"));
  ASSERT_TRUE(m.ok()) << m.error();
  // A null clip reads the same as an absent one. Only optional clips allow this: a null walk is a
  // fault, as the cases above show.
  EXPECT_FALSE(m->stop.has_value());
  EXPECT_EQ(m->walk.frames, 4u);
}

TEST(FormManifest, RangeCheck) {
  auto walk = [](const std::string& frames, const std::string& speed) {
    return R"({"frames": )" + frames + R"(, "speed_px_per_second": )" + speed + R"(, "start_from_stand": 0})";
  };
  auto fps = [](const std::string& v) {
    return R"({"fps": )" + v + R"(, "walk": {"frames": 30, "speed_px_per_second": 80, "start_from_stand": 0}})";
  };
  const std::string out = "form.json: rates or speeds out of range";
  // Both ends of the fps range are accepted: 1 and 60 pass, 0.5 and 61 do not. A speed must be
  // above 0 and may reach 2000 exactly.
  EXPECT_EQ(bad_detail(fps("0.5")), out);
  EXPECT_EQ(bad_detail(fps("61")), out);
  EXPECT_EQ(bad_detail(fps("1")), "accepted");
  EXPECT_EQ(bad_detail(fps("60")), "accepted");
  EXPECT_EQ(bad_detail(form_text(walk("30", "0"))), out);
  EXPECT_EQ(bad_detail(form_text(walk("30", "-5"))), out);
  EXPECT_EQ(bad_detail(form_text(walk("30", "2000"))), "accepted");
  EXPECT_EQ(bad_detail(form_text(walk("30", "2000.5"))), out);
  // A walk of a single frame is refused with the same message as a bad rate.
  EXPECT_EQ(bad_detail(form_text(walk("1", "80"))), out);
  EXPECT_EQ(bad_detail(form_text(walk("30", "80"), R"(, "sit": {"frames": 3, "fps": 0})")), out);
  // The speed limit holds for run as well as for walk.
  EXPECT_EQ(bad_detail(form_text(walk("30", "80"),
                                 R"(, "run": {"frames": 3, "speed_px_per_second": 2001, "enter_after_walk_frame": 0,
                                    "speedup_advance_px": [1], "slowdown_advance_px": [], "exit_to_walk_frame": 0})")),
            out);
  // Counts no installed form can have would ask for enormous frame lists.
  EXPECT_EQ(bad_detail(form_text(walk("30", "80"), R"(, "sit": {"frames": 18446744073709551615, "fps": 12})")),
            "form.json: too many frames");
  // A clip far below the integer limit is refused too: 1001 frames are already too many.
  EXPECT_EQ(bad_detail(form_text(walk("30", "80"), R"(, "stop": {"frames": 1001, "enter_after_walk_frame": 0,
                                                     "advance_px": []})")),
            "form.json: too many frames");
}

TEST(FormManifest, MotionFollowsTheClipChain) {
  // Reads a form and builds its Motion. The default walk has 30 frames but a start_from_stand of
  // 35, so each case also passes an index beyond the clip's end.
  auto motion = [](const std::string& extra, const std::string& walk =
                                                 R"({"frames": 30, "speed_px_per_second": 80, "start_from_stand": 35})") {
    auto m = read_manifest(form_text(walk, extra));
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    return Motion::from_manifest(*m);
  };
  // Without stop, run and start: empty lists, no run; walk_start reduced.
  Motion bare = motion("");
  EXPECT_TRUE(bare.stop_advance.empty());
  EXPECT_TRUE(bare.start_advance.empty());
  EXPECT_EQ(bare.run_frames, 0u);
  // Indices into the walk wrap around its length: 35 mod 30 = 5.
  EXPECT_EQ(bare.walk_start, 5u);
  EXPECT_EQ(bare.total_frames(), 30u);
  EXPECT_DOUBLE_EQ(bare.walk_speed, 40.0);
  EXPECT_EQ(bare.sit_fps, 24.0);  // an absent clip takes the form's rate

  // lie without sleep: lie, sleep and wake get no frames; their rates stay.
  Motion no_sleep = motion(R"(, "sit": {"frames": 5, "fps": 12}, "lie": {"frames": 7, "fps": 10},
                              "wake": {"frames": 9, "fps": 6}, "idle": {"frames": 3, "fps": 12})");
  EXPECT_EQ(no_sleep.sit_frames, 5u);
  EXPECT_EQ(no_sleep.idle_frames, 3u);
  EXPECT_EQ(no_sleep.lie_frames, 0u);
  EXPECT_EQ(no_sleep.wake_frames, 0u);
  EXPECT_EQ(no_sleep.lie_fps, 10.0);
  // Only walk, sit and idle count: 30 + 5 + 3 = 38.
  EXPECT_EQ(no_sleep.total_frames(), 38u);

  // idle without sit has no frames.
  EXPECT_EQ(motion(R"(, "idle": {"frames": 3, "fps": 12})").idle_frames, 0u);

  Motion stop = motion(R"(, "stop": {"frames": 4, "enter_after_walk_frame": 2, "advance_px": [1, 2]})");
  // The advances are halved and then filled up with zeros to the clip's 4 frames, so the list can
  // be indexed by frame.
  EXPECT_EQ(stop.stop_advance, (std::vector<double>{0.5, 1.0, 0, 0}));
  EXPECT_EQ(stop.stop_enter, 2u);

  Motion run = motion(R"(, "run": {"frames": 16, "speed_px_per_second": 100, "enter_after_walk_frame": 40,
                           "speedup_advance_px": [4, 6], "slowdown_advance_px": [], "exit_to_walk_frame": 31})");
  EXPECT_EQ(run.run_frames, 16u);
  // Both walk indices wrap as walk_start does: 40 mod 30 = 10 and 31 mod 30 = 1. An empty slowdown
  // list does not stop the run from being used.
  EXPECT_EQ(run.run_enter, 10u);
  EXPECT_EQ(run.run_exit, 1u);
  EXPECT_EQ(run.speedup_advance, (std::vector<double>{2, 3}));
  EXPECT_TRUE(run.slowdown_advance.empty());

  Motion unusable = motion(R"(, "run": {"frames": 16, "speed_px_per_second": 100, "enter_after_walk_frame": 4,
                                "speedup_advance_px": [], "slowdown_advance_px": [2], "exit_to_walk_frame": 3})");
  // Without a speedup the run cannot be entered, so the whole run is dropped, its slowdown list
  // included, and the total stays at the walk's 30 frames.
  EXPECT_EQ(unusable.run_frames, 0u);
  EXPECT_TRUE(unusable.slowdown_advance.empty());
  EXPECT_EQ(unusable.total_frames(), 30u);

  // Scaling multiplies distances and speeds (0.5 becomes 0.75, 40 becomes 60) and leaves frame
  // counts alone.
  Motion scaled = stop.scaled(1.5);
  EXPECT_EQ(scaled.stop_advance, (std::vector<double>{0.75, 1.5, 0, 0}));
  EXPECT_DOUBLE_EQ(scaled.walk_speed, 60.0);
  EXPECT_EQ(scaled.walk_frames, stop.walk_frames);
}

}  // namespace
}  // namespace tw
