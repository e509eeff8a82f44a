#include "modules/pet_desktop/pet_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "modules/pet_desktop/testing/form_fixture.h"
#include "modules/pet_desktop/testing/recording_port.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using pet_testing::RecordingPort;
using pet_testing::ScriptedProbes;

class Loop : public ::testing::Test {
 protected:
  fs::path dir;
  std::shared_ptr<PetShared> shared = std::make_shared<PetShared>();
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  std::shared_ptr<ScriptedProbes> probes = std::make_shared<ScriptedProbes>();
  const PetClock::time_point clock0{std::chrono::hours(1000)};
  PetClock::time_point clock = clock0;
  const uint64_t wall0 = 1'700'000'000;
  std::vector<Json> naps;
  std::vector<std::string> counted;
  // Every wait of the loop: its longest time, none when only a change ends it.
  std::vector<std::optional<PetClock::duration>> waits;
  std::unique_ptr<PetLoop> loop;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("tw-loop-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    pet_testing::write_small_form(dir, "fox");
    pet_testing::write_small_form(dir, "owl");
    pet_testing::write_small_form(dir, "elk");
    shared->active = true;
    shared->react_pointer = false;
    shared->fade_under_pointer = false;
    shared->drag = false;
    for (auto& f : shared->map_flags) f = true;
  }
  void TearDown() override { fs::remove_all(dir); }

  void make() {
    PetLoopEnv env;
    env.shared = shared;
    env.forms_dir = dir;
    env.port = port;
    env.probes = probes;
    env.emit_nap = [this](const NapState& nap) { naps.push_back(nap_payload(nap)); };
    env.count = [this](std::string_view key) { counted.emplace_back(key); };
    env.now = [this] { return clock; };
    env.now_secs = [this] { return wall(); };
    // A wait without an end returns as though the module had just written:
    // the clock stands still.
    env.wait = [this](std::optional<PetClock::duration> d) {
      waits.push_back(d);
      if (d) clock += *d;
    };
    env.seed = 42;
    loop = std::make_unique<PetLoop>(std::move(env));
  }
  uint64_t wall() const {
    return wall0 + uint64_t(std::chrono::duration_cast<std::chrono::seconds>(clock - clock0).count());
  }
  void passes(int n) {
    if (!loop) make();
    for (int i = 0; i < n; ++i) loop->pass();
  }
  void passes_for(PetClock::duration d) {
    if (!loop) make();
    const auto end = clock + d;
    while (clock < end) loop->pass();
  }
  std::set<uint32_t> form_numbers() const {
    std::set<uint32_t> out;
    for (const auto& pet : loop->pets()) out.insert(pet.form_no);
    return out;
  }
  // The bubbles of the last update of each pet.
  std::map<uint64_t, std::optional<std::string>> bubbles() const {
    std::map<uint64_t, std::optional<std::string>> out;
    for (const auto& batch : port->updates) {
      for (const auto& u : batch) out[u.pet_no] = u.bubble;
    }
    return out;
  }
};

TEST_F(Loop, EmptyOrBlankListGivesOneTabby) {
  shared->forms.set(" , ,");
  passes(2);
  ASSERT_EQ(loop->pets().size(), 1u);
  EXPECT_EQ(loop->pets()[0].form_id, "tabby");
  EXPECT_EQ(port->count("show"), 1u);
  ASSERT_FALSE(port->updates.empty());
  const PetUpdate& u = port->updates.front().front();
  EXPECT_TRUE(std::holds_alternative<FramePrepared>(u.frame));
  EXPECT_EQ(u.screen.floor, 40);
  EXPECT_EQ(port->form_images.begin()->second, 32u);  // the warm frames: walk, last stop, last sit
}

TEST_F(Loop, TabbyTwiceSharesOneForm) {
  shared->forms.set("tabby, tabby");
  passes(2);
  ASSERT_EQ(loop->pets().size(), 2u);
  EXPECT_EQ(loop->forms().size(), 1u);
  EXPECT_EQ(form_numbers().size(), 1u);
  EXPECT_NE(loop->pets()[0].pet_no, loop->pets()[1].pet_no);
}

TEST_F(Loop, SwappingTheListKeepsThePets) {
  shared->forms.set("fox,tabby");
  passes(2);
  ASSERT_EQ(loop->pets().size(), 2u);
  const size_t made = port->count_prefix("pet ");
  std::map<std::string, uint64_t> before;
  for (const auto& p : loop->pets()) before[p.form_id] = p.pet_no;
  shared->forms.set("tabby,fox");
  passes(1);
  EXPECT_EQ(port->count_prefix("pet "), made);
  EXPECT_EQ(port->count_prefix("remove "), 0u);
  EXPECT_EQ(loop->pets()[0].form_id, "tabby");
  EXPECT_EQ(loop->pets()[0].pet_no, before["tabby"]);
  EXPECT_EQ(loop->pets()[1].pet_no, before["fox"]);
  // Dropping a form removes its pet and its images.
  shared->forms.set("tabby");
  passes(1);
  EXPECT_EQ(port->count("remove " + std::to_string(before["fox"])), 1u);
  EXPECT_EQ(port->count_prefix("drop form "), 1u);
}

TEST_F(Loop, ResizingPreparesAgainClampsAndResends) {
  shared->forms.set("tabby");
  passes(3);
  const uint32_t form_no = loop->pets()[0].form_no;
  ASSERT_TRUE(loop->pets()[0].motion);
  const size_t batches = port->updates.size();
  shared->size = 3;  // xlarge
  passes(1);
  EXPECT_EQ(port->form_scales[form_no], 1.5);
  EXPECT_EQ(loop->forms().at("tabby").form.size.width, 112.5 * 1.5);
  EXPECT_EQ(loop->pets()[0].floors->width, 112.5 * 1.5);
  const PetMotion& m = *loop->pets()[0].motion;
  EXPECT_LE(m.x, 1920 - 112.5 * 1.5);
  ASSERT_GT(port->updates.size(), batches);  // sent again though nothing else changed
}

TEST_F(Loop, ThreeDistinctFormsUseLightMode) {
  shared->forms.set("fox,owl");
  passes(2);
  for (const auto& [id, f] : loop->forms()) EXPECT_FALSE(f.light) << id;
  shared->forms.set("fox,owl,elk");
  passes(1);
  ASSERT_EQ(loop->forms().size(), 3u);
  for (const auto& [id, f] : loop->forms()) {
    EXPECT_TRUE(f.light) << id;
    EXPECT_EQ(port->form_images[f.form_no], 1u) << id;  // a single image per form
    EXPECT_FALSE(f.form.cache.empty()) << id;          // the other warm frames as bytes
  }
  shared->forms.set("fox,owl");
  passes(1);
  for (const auto& [id, f] : loop->forms()) {
    EXPECT_FALSE(f.light) << id;
    EXPECT_EQ(port->form_images[f.form_no], 5u) << id;
  }
}

TEST_F(Loop, TimedNapEndsEvenWithThePetsOff) {
  shared->active = false;
  shared->nap.set(NapState::timed(wall() + 1));
  passes(1);
  EXPECT_TRUE(naps.empty());
  EXPECT_EQ(waits.back(), 1s);  // the loop wakes for the nap's end, not before
  passes(1);
  ASSERT_EQ(naps.size(), 1u);
  EXPECT_EQ(naps[0], Json::parse(R"({"active": false, "ends_at": null})"));
  EXPECT_EQ(shared->nap.get(), NapState::awake());
}

// With nothing to animate the loop blocks: pets off, it waits for a change
// alone (or a nap's end); pets hidden, for the next look at the displays.
TEST_F(Loop, NothingToAnimateBlocksUntilAChangeOrTheNextDeadline) {
  shared->active = false;
  passes(3);
  for (const auto& w : waits) EXPECT_EQ(w, std::nullopt);
  // A nap far off is looked at again every minute.
  shared->nap.set(NapState::timed(wall() + 3600));
  passes(1);
  EXPECT_EQ(waits.back(), 60s);
  shared->nap.set(NapState::awake());

  // Switched on, the pets move; turned off again, the loop blocks again.
  shared->active = true;
  passes(2);
  ASSERT_TRUE(waits.back());
  EXPECT_LE(*waits.back(), 250ms);
  shared->active = false;
  passes(1);
  EXPECT_EQ(waits.back(), std::nullopt);

  // Hidden during a presentation: one wake-up per look at the displays
  // (every 2 s) over a minute, not one every 250 ms.
  shared->active = true;
  probes->mirrored = true;
  passes_for(2100ms);
  ASSERT_TRUE(loop->hidden());
  waits.clear();
  passes_for(60s);
  EXPECT_LE(waits.size(), 31u);
}

TEST_F(Loop, MirroringHidesThePetsWithinTwoSeconds) {
  passes(2);
  probes->mirrored = true;
  passes_for(2100ms);
  EXPECT_TRUE(loop->hidden());
  EXPECT_EQ(port->count("hide"), 1u);
  const size_t batches = port->updates.size();
  passes_for(1s);
  EXPECT_EQ(port->updates.size(), batches);  // nothing moves while hidden
  probes->mirrored = false;
  passes_for(2100ms);
  EXPECT_FALSE(loop->hidden());
  EXPECT_EQ(port->count("unhide"), 1u);
  EXPECT_GT(port->updates.size(), batches);  // a fresh update for each pet

  // A full-screen window alone hides nothing; with a video keeping the
  // display awake it does.
  probes->fullscreen = Rect{0, 0, 1920, 1080};
  passes_for(2100ms);
  EXPECT_FALSE(loop->hidden());
  probes->kept_awake = true;
  passes_for(2100ms);
  EXPECT_TRUE(loop->hidden());
}

TEST_F(Loop, MoodFollowsLoadIdleDiskAndNight) {
  auto mood = [&] { return PetMood(shared->mood.load()); };
  // A seated pet of a form without lie and sleep clips: few passes.
  shared->wander = false;
  shared->forms.set("fox");
  probes->ticks = CpuTicks{0, 0};
  passes(2);
  EXPECT_EQ(mood(), PetMood::normal);
  // Busy: the smoothed load climbs over 0.75 after a few readings.
  uint64_t busy = 0, total = 0;
  for (int i = 0; i < 6; ++i) {
    busy += 95;
    total += 100;
    probes->ticks = CpuTicks{busy, total};
    passes_for(5s);
  }
  EXPECT_EQ(mood(), PetMood::busy);
  // Away beats busy.
  probes->idle = 200;
  passes_for(5s);
  EXPECT_EQ(mood(), PetMood::asleep);
  // Idle again and an idle processor; a full disk.
  probes->idle = 1;
  for (int i = 0; i < 12; ++i) {
    total += 100;
    probes->ticks = CpuTicks{busy, total};
    passes_for(5s);
  }
  EXPECT_EQ(mood(), PetMood::normal);
  probes->free_ratio = 0.05;
  passes_for(301s);
  EXPECT_EQ(mood(), PetMood::disk_full);
  probes->free_ratio = 0.5;
  passes_for(301s);
  // Night at 23:00, within a minute; normal again at 05:00.
  probes->hour = 23;
  passes_for(61s);
  EXPECT_EQ(mood(), PetMood::night);
  probes->hour = 5;
  passes_for(61s);
  EXPECT_EQ(mood(), PetMood::normal);
  // Hot with map_busy counts as busy; without map_busy it does not.
  probes->is_hot = true;
  passes_for(6s);
  EXPECT_EQ(mood(), PetMood::busy);
  shared->map_flags[1] = false;
  passes_for(6s);
  EXPECT_EQ(mood(), PetMood::normal);
}

TEST_F(Loop, OnlyTheFirstPetShowsTheAlert) {
  shared->forms.set("tabby,tabby");
  shared->alert.set("📷");
  passes(3);
  auto b = bubbles();
  const auto& pets = loop->pets();
  EXPECT_EQ(b[pets[0].pet_no], "📷");
  EXPECT_EQ(b[pets[1].pet_no], std::nullopt);
}

TEST_F(Loop, DiskFullShowsOnTheFirstRestingPetOnly) {
  shared->forms.set("tabby,tabby");
  probes->free_ratio = 0.01;
  passes(3);
  auto b = bubbles();
  const auto& pets = loop->pets();
  ASSERT_EQ(pets[0].motion->action, PetAction::Stand);
  EXPECT_EQ(b[pets[0].pet_no], "📦");
  EXPECT_EQ(b[pets[1].pet_no], std::nullopt);
}

TEST_F(Loop, SwitchingOffTearsDownOnAgainRebuilds) {
  passes(2);
  const uint64_t first = loop->pets().at(0).pet_no;
  shared->active = false;
  passes(1);
  EXPECT_TRUE(loop->pets().empty());
  EXPECT_EQ(port->count("close_all"), 1u);
  EXPECT_FALSE(loop->screens());
  shared->active = true;
  passes(2);
  ASSERT_EQ(loop->pets().size(), 1u);
  EXPECT_GT(loop->pets()[0].pet_no, first);
  EXPECT_EQ(port->count("show"), 2u);
}

TEST_F(Loop, ReloadRebuildsEverything) {
  passes(2);
  const uint64_t first = loop->pets().at(0).pet_no;
  shared->reload->store(true);
  passes(2);
  EXPECT_FALSE(shared->reload->load());
  EXPECT_EQ(port->count("close_all"), 1u);
  ASSERT_EQ(loop->pets().size(), 1u);
  EXPECT_NE(loop->pets()[0].pet_no, first);
}

TEST_F(Loop, NoScreenWideEnoughSkipsThePet) {
  port->screens = std::vector<PetScreen>{{0, 100, 0, 500}};
  passes(3);
  ASSERT_EQ(loop->pets().size(), 1u);
  EXPECT_FALSE(loop->pets()[0].floors);
  EXPECT_TRUE(port->updates.empty());
  // New screens are asked for every 10 s.
  port->screens = std::vector<PetScreen>{{0, 1000, 0, 500}};
  passes_for(11s);
  EXPECT_TRUE(loop->pets()[0].floors);
  EXPECT_FALSE(port->updates.empty());
}

TEST_F(Loop, PassDelayFollowsWhatThePetsDo) {
  passes(2);
  // The first pet stands for a while: 250 ms passes.
  EXPECT_EQ(loop->last_delay(), 250ms);
  // Walking at 24 frames a second.
  passes_for(5s);
  bool walked = false;
  for (int i = 0; i < 2000 && !walked; ++i) {
    passes(1);
    walked = loop->pets()[0].motion->action == PetAction::Walk;
  }
  ASSERT_TRUE(walked);
  EXPECT_NEAR(std::chrono::duration<double>(loop->last_delay().value()).count(), 1 / 24.0, 1e-6);
}

TEST_F(Loop, FramesThatAreNotPreparedAreDecodedOnceAtTheirSize) {
  shared->wander = false;
  shared->focus = true;  // sits, lies down and sleeps: clips that are not prepared
  passes(2);
  std::map<uint64_t, const PetImage*> seen;
  int decoded = 0, again = 0;
  for (int i = 0; i < 5000 && again < 20; ++i) {
    const size_t before = port->updates.size();
    passes(1);
    if (port->updates.size() == before) continue;
    const PetUpdate& u = port->updates.back().back();
    const auto* image = std::get_if<PetImageRef>(&u.frame);
    if (!image) continue;
    ++decoded;
    EXPECT_EQ((*image)->width, 113u);
    EXPECT_EQ((*image)->height, 78u);
    const uint64_t frame = loop->pets()[0].last_sent->frame;
    auto [it, fresh] = seen.emplace(frame, image->get());
    if (!fresh) {
      ++again;  // the sleep loop comes round
      EXPECT_EQ(it->second, image->get()) << "frame " << frame << " was decoded again";
    }
  }
  EXPECT_GE(decoded, 150);
  EXPECT_EQ(again, 20);
  EXPECT_EQ(loop->pets()[0].motion->action, PetAction::Sleep);
}

TEST_F(Loop, MinutesAreCountedWhileThePetsAreOn) {
  shared->wander = false;
  shared->forms.set("fox");
  passes_for(125s);
  EXPECT_EQ(std::count(counted.begin(), counted.end(), "pet.minutes"), 2);
}

TEST_F(Loop, DraggingThroughTheInputCell) {
  shared->drag = true;
  passes(3);
  const uint64_t no = loop->pets()[0].pet_no;
  port->input = {PetInput::held, no, 500, 400};
  passes(1);
  EXPECT_EQ(loop->pets()[0].motion->action, PetAction::Dragged);
  EXPECT_TRUE(port->updates.back().back().interactive);
  port->input = {PetInput::released, no, 520, 400};
  passes(1);
  EXPECT_EQ(loop->pets()[0].motion->height, 400 - 40);
  EXPECT_EQ(std::count(counted.begin(), counted.end(), "pet.dragged"), 1);
}

}  // namespace
}  // namespace tw
