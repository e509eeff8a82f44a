/*
 * Turns the text of a form's manifest into a Motion. read_manifest parses the JSON and fills a
 * Manifest field by field; check_form_json then tests rates, speeds and frame counts before
 * Motion::from_manifest halves pixels into points and gives 0 frames to clips that cannot be
 * reached. The order of the Clip enum ties the parts together: count gives each clip's length, and
 * offset adds up the lengths before it to place the clip in the single frame list.
 */
#include "modules/pet_desktop/form_manifest.h"

#include <cmath>

#include "core/json.h"
#include "core/json_fields.h"

namespace tw {

std::optional<Clip> clip_named(std::string_view name) {
  for (size_t i = 0; i < CLIP_NAMES.size(); ++i) {
    // The position in CLIP_NAMES is cast straight to a Clip, so both must keep the same order.
    if (CLIP_NAMES[i] == name) return static_cast<Clip>(i);
  }
  return std::nullopt;
}

namespace {

// One method per manifest struct, each handing record a table of key, whether the key is required,
// and a reader that writes into the target field. A reader returns false on a fault, which
// read_manifest then fetches with fault().
class FormReader : public JsonFieldReader {
 public:
  using JsonFieldReader::JsonFieldReader;

  bool manifest(const OrderedJson& v, Manifest& m) {
    return record(v, "struct Manifest",
                  {
                      {"fps", true, [&](const OrderedJson& x) { return f64(x, m.fps); }},
                      {"walk", true, [&](const OrderedJson& x) { return walk(x, m.walk); }},
                      {"stop", false, [&](const OrderedJson& x) { return maybe(x, m.stop, &FormReader::stop); }},
                      {"sit", false, [&](const OrderedJson& x) { return maybe(x, m.sit, &FormReader::paced); }},
                      {"idle", false, [&](const OrderedJson& x) { return maybe(x, m.idle, &FormReader::paced); }},
                      {"lie", false, [&](const OrderedJson& x) { return maybe(x, m.lie, &FormReader::paced); }},
                      {"sleep", false, [&](const OrderedJson& x) { return maybe(x, m.sleep, &FormReader::paced); }},
                      {"wake", false, [&](const OrderedJson& x) { return maybe(x, m.wake, &FormReader::paced); }},
                      {"run", false, [&](const OrderedJson& x) { return maybe(x, m.run, &FormReader::run); }},
                      {"start", false, [&](const OrderedJson& x) { return maybe(x, m.start, &FormReader::start); }},
                  });
  }

 private:
  // Reads an optional clip with the given member function. Null clears the clip and counts as
  // success; a clip that fails to read leaves out as it was, because it is read into a local
  // first.
  template <class T>
  bool maybe(const OrderedJson& v, std::optional<T>& out, bool (FormReader::*read)(const OrderedJson&, T&)) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T clip;
    if (!(this->*read)(v, clip)) return false;
    out = std::move(clip);
    return true;
  }

  bool numbers(const OrderedJson& v, std::vector<double>& out) {
    return list(v, out, [&](const OrderedJson& e, double& d) { return f64(e, d); });
  }

  bool walk(const OrderedJson& v, WalkClip& c) {
    return record(v, "struct WalkClip",
                  {
                      {"frames", true, [&](const OrderedJson& x) { return u64(x, c.frames); }},
                      {"speed_px_per_second", true, [&](const OrderedJson& x) { return f64(x, c.speed_px_per_second); }},
                      {"start_from_stand", true, [&](const OrderedJson& x) { return u64(x, c.start_from_stand); }},
                  });
  }
  bool stop(const OrderedJson& v, StopClip& c) {
    return record(v, "struct StopClip",
                  {
                      {"frames", true, [&](const OrderedJson& x) { return u64(x, c.frames); }},
                      {"enter_after_walk_frame", true,
                       [&](const OrderedJson& x) { return u64(x, c.enter_after_walk_frame); }},
                      {"advance_px", true, [&](const OrderedJson& x) { return numbers(x, c.advance_px); }},
                  });
  }
  // Serves five clips: sit, idle, lie, sleep and wake.
  bool paced(const OrderedJson& v, PacedClip& c) {
    return record(v, "struct PacedClip",
                  {
                      {"frames", true, [&](const OrderedJson& x) { return u64(x, c.frames); }},
                      {"fps", true, [&](const OrderedJson& x) { return f64(x, c.fps); }},
                  });
  }
  bool run(const OrderedJson& v, RunClip& c) {
    return record(
        v, "struct RunClip",
        {
            {"frames", true, [&](const OrderedJson& x) { return u64(x, c.frames); }},
            {"speed_px_per_second", true, [&](const OrderedJson& x) { return f64(x, c.speed_px_per_second); }},
            {"enter_after_walk_frame", true, [&](const OrderedJson& x) { return u64(x, c.enter_after_walk_frame); }},
            {"speedup_advance_px", true, [&](const OrderedJson& x) { return numbers(x, c.speedup_advance_px); }},
            {"slowdown_advance_px", true, [&](const OrderedJson& x) { return numbers(x, c.slowdown_advance_px); }},
            {"exit_to_walk_frame", true, [&](const OrderedJson& x) { return u64(x, c.exit_to_walk_frame); }},
        });
  }
  bool start(const OrderedJson& v, StartClip& c) {
    return record(v, "struct StartClip",
                  {
                      {"frames", true, [&](const OrderedJson& x) { return u64(x, c.frames); }},
                      {"advance_px", true, [&](const OrderedJson& x) { return numbers(x, c.advance_px); }},
                  });
  }
};

// `count` entries: list[i] × 0.5 while the list lasts, then 0.
std::vector<double> halved(const std::vector<double>& list, uint64_t count) {
  // For example {4, 6} with a count of 3 gives {2, 3, 0}, and with a count of 1 gives {2}.
  std::vector<double> out(count, 0.0);
  for (size_t i = 0; i < count && i < list.size(); ++i) out[i] = list[i] * 0.5;
  return out;
}

// Both ends are allowed, and the same range holds for the form's rate and for each resting clip's
// own.
bool rate_ok(double fps) { return std::isfinite(fps) && fps >= 1 && fps <= 60; }
// Zero is refused here, so a checked form always moves when it walks or runs.
bool speed_ok(double speed) { return std::isfinite(speed) && speed > 0 && speed <= 2000; }

// Installed forms hold at most frames 0 to 999 of each clip, so a larger count
// can never be met; refusing it also keeps a broken file from asking for
// enormous frame lists.
constexpr uint64_t kMaxClipFrames = 1000;

bool counts_ok(const Manifest& m) {
  // An absent clip counts as 0 and so passes.
  uint64_t counts[] = {m.walk.frames,
                       m.stop ? m.stop->frames : 0,
                       m.sit ? m.sit->frames : 0,
                       m.idle ? m.idle->frames : 0,
                       m.lie ? m.lie->frames : 0,
                       m.sleep ? m.sleep->frames : 0,
                       m.wake ? m.wake->frames : 0,
                       m.run ? m.run->frames : 0,
                       m.start ? m.start->frames : 0};
  for (uint64_t n : counts) {
    if (n > kMaxClipFrames) return false;
  }
  return true;
}

bool in_range(const Manifest& m) {
  if (!rate_ok(m.fps)) return false;
  // The loop goes over pointers to the optionals, so the clips are not copied and absent ones are
  // skipped.
  for (const auto* paced : {&m.sit, &m.idle, &m.lie, &m.sleep, &m.wake}) {
    if (*paced && !rate_ok((*paced)->fps)) return false;
  }
  if (!speed_ok(m.walk.speed_px_per_second)) return false;
  if (m.run && !speed_ok(m.run->speed_px_per_second)) return false;
  // A walk of one frame is refused, though from_manifest itself accepts even 0.
  return m.walk.frames >= 2;
}

Message bad_package(std::string_view detail) {
  return Message("error.mibo.bad_package").with("detail", std::string("form.json: ") + std::string(detail));
}

}  // namespace

Result<Manifest, std::string> read_manifest(std::string_view text) {
  auto json = parse_json_ordered(text);
  if (!json.ok()) return Err{json.error().text()};
  Manifest m;
  // The reader gets the source text as well as the parsed value, since its faults name a line and
  // column.
  FormReader reader(text);
  if (!reader.manifest(*json, m)) return Err{reader.fault()};
  return m;
}

Result<CheckedForm> check_form_json(std::string_view text) {
  auto manifest = read_manifest(text);
  if (!manifest.ok()) return bad_package(manifest.error());
  if (!in_range(*manifest)) return bad_package("rates or speeds out of range");
  // This must come before from_manifest, which allocates the start and stop lists at the length
  // their frame counts ask for.
  if (!counts_ok(*manifest)) return bad_package("too many frames");
  // The motion is built before the manifest is moved into the result.
  Motion motion = Motion::from_manifest(*manifest);
  return CheckedForm{std::move(manifest).value(), std::move(motion)};
}

Motion Motion::from_manifest(const Manifest& m) {
  Motion out;
  // At least 1, because the walk frames named below are wrapped with a modulo by w.
  const uint64_t w = m.walk.frames == 0 ? 1 : m.walk.frames;
  // A run needs both frames and a speedup list; without either, its whole group keeps the
  // defaults, so speedup, run and slowdown all have 0 frames.
  if (m.run && m.run->frames != 0 && !m.run->speedup_advance_px.empty()) {
    out.run_frames = m.run->frames;
    out.run_speed = m.run->speed_px_per_second * 0.5;
    // Wrapped into the walk cycle: with 24 walk frames, 30 becomes 6.
    out.run_enter = m.run->enter_after_walk_frame % w;
    out.speedup_advance = halved(m.run->speedup_advance_px, m.run->speedup_advance_px.size());
    out.slowdown_advance = halved(m.run->slowdown_advance_px, m.run->slowdown_advance_px.size());
    out.run_exit = m.run->exit_to_walk_frame % w;
  }
  // The list's length becomes the clip's frame count, so it follows frames and not the number of
  // advances given; missing advances are 0.
  if (m.start) out.start_advance = halved(m.start->advance_px, m.start->frames);
  if (m.stop) {
    out.stop_advance = halved(m.stop->advance_px, m.stop->frames);
    out.stop_enter = m.stop->enter_after_walk_frame;
  }
  // Resting clips chain: each needs the clips it leads from and back to.
  const bool sit = m.sit.has_value();
  const bool idle = m.idle && sit;
  // Lie and sleep need each other as well as sit, so a form with lie but no sleep gets 0 frames
  // for both.
  const bool lie = m.lie && m.sleep && sit;
  const bool sleep = m.sleep && m.lie && sit;
  const bool wake = m.wake && m.sleep && m.lie && sit;
  // A clip that is present but unusable keeps its own rate with 0 frames; an absent one takes the
  // form's rate. The clip is read for its frames only when usable, which implies that it is
  // present.
  auto paced = [&](const std::optional<PacedClip>& clip, bool usable, uint64_t& frames, double& fps) {
    frames = usable ? clip->frames : 0;
    fps = clip ? clip->fps : m.fps;
  };
  paced(m.sit, sit, out.sit_frames, out.sit_fps);
  paced(m.idle, idle, out.idle_frames, out.idle_fps);
  paced(m.lie, lie, out.lie_frames, out.lie_fps);
  paced(m.sleep, sleep, out.sleep_frames, out.sleep_fps);
  paced(m.wake, wake, out.wake_frames, out.wake_fps);
  out.fps = m.fps;
  out.walk_frames = w;
  // Half the pixel speed, as two frame pixels make one point: 60 pixels per second become 30
  // points.
  out.walk_speed = m.walk.speed_px_per_second * 0.5;
  out.walk_start = m.walk.start_from_stand % w;
  return out;
}

Motion Motion::scaled(double scale) const {
  // Frame counts and rates are copied unchanged, so the offsets into the frame list hold at every
  // scale.
  Motion out = *this;
  out.walk_speed *= scale;
  out.run_speed *= scale;
  for (auto* list : {&out.start_advance, &out.stop_advance, &out.speedup_advance, &out.slowdown_advance}) {
    for (double& a : *list) a *= scale;
  }
  return out;
}

// Start, stop, speedup and slowdown have no count field; the length of their advance list is their
// frame count.
uint64_t Motion::count(Clip c) const {
  switch (c) {
    case Clip::walk: return walk_frames;
    case Clip::stop: return stop_advance.size();
    case Clip::sit: return sit_frames;
    case Clip::start: return start_advance.size();
    case Clip::idle: return idle_frames;
    case Clip::lie: return lie_frames;
    case Clip::sleep: return sleep_frames;
    case Clip::wake: return wake_frames;
    case Clip::speedup: return speedup_advance.size();
    case Clip::run: return run_frames;
    case Clip::slowdown: return slowdown_advance.size();
  }
  // Reached only by a value outside the enum.
  return 0;
}

// Sums the clips before this one in enum order: with 24 walk and 6 stop frames, sit begins at 30.
// A clip with 0 frames has the same offset as the clip after it, so an offset alone does not show
// that a clip exists.
uint64_t Motion::offset(Clip c) const {
  uint64_t at = 0;
  for (size_t i = 0; i < static_cast<size_t>(c); ++i) at += count(static_cast<Clip>(i));
  return at;
}

// Relies on slowdown being the last clip in the enum; a clip added after it would not be counted.
uint64_t Motion::total_frames() const { return offset(Clip::slowdown) + count(Clip::slowdown); }

}  // namespace tw
