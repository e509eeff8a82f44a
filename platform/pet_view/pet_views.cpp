/*
 * Decides which window each pet is drawn in and keeps those windows up to date through the
 * backend. Pets standing on the floor share one strip window per screen; a pet that is
 * interactive, held or above the floor gets a window of its own. An update needs its pet and form
 * registered first; it changes the pet's entry and marks the windows affected, and a flush then
 * sends each marked window its sprites. The pointer methods move a held pet directly and post its
 * place to the input cell.
 */
#include "platform/pet_view/pet_views.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/pet_view/pet_input.h"

namespace tw {

namespace {

// Rounded (halves away from zero) and saturated to i32; NaN gives 0.
int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // Saturates before the cast, since converting a double outside the integer's range is undefined.
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(r);
}

bool close_to(const Rect& a, const Rect& b) {
  return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1 && std::abs(a.width - b.width) < 1 &&
         std::abs(a.height - b.height) < 1;
}

// Not owned here; null until a view is installed.
PetViews* g_main_views = nullptr;

}  // namespace

PetViews* main_pet_views() { return g_main_views; }
void set_main_pet_views(PetViews* views) { g_main_views = views; }

std::vector<PetScreen> pet_screens(const std::vector<PetWindowBackend::Monitor>& monitors,
                                   std::optional<Rect> fullscreen) {
  std::vector<PetScreen> out;
  // The first monitor serves as the primary one below, so the list must not be empty.
  if (monitors.empty()) return out;
  // The probes' space: origin at the primary monitor's top-left corner.
  const double bottom = monitors.front().frame.y + monitors.front().frame.height;
  for (const auto& m : monitors) {
    // A monitor filled by the fullscreen window has its whole frame walkable; the others keep to
    // their work area.
    Rect r = fullscreen && close_to(*fullscreen, m.frame) ? m.frame : m.work;
    // Flips y to point upwards. With a primary frame 1080 high at y = 0 and a work area from 30 to
    // 1040, the floor is 40 and the top 1050.
    out.push_back(PetScreen{r.x, r.x + r.width, bottom - (r.y + r.height), bottom - r.y});
  }
  return out;
}

// Rounding lets screens that differ by a fraction of a point share a strip. The top is not part of
// the key.
PetViews::StripKey PetViews::strip_key(const PetScreen& s) {
  return StripKey{to_i32(s.left), to_i32(s.floor), to_i32(s.right - s.left)};
}

std::optional<PetWindowId> PetViews::strip_window(const PetScreen& screen) const {
  auto it = strips_.find(strip_key(screen));
  if (it == strips_.end()) return std::nullopt;
  return it->second.window;
}

std::optional<PetWindowId> PetViews::own_window(uint64_t pet_no) const {
  auto it = pets_.find(pet_no);
  if (it == pets_.end()) return std::nullopt;
  return it->second.own;
}

bool PetViews::held(uint64_t pet_no) const {
  auto it = pets_.find(pet_no);
  return it != pets_.end() && it->second.held;
}

std::vector<PetScreen> PetViews::screen_query(bool in_fullscreen) {
  if (!backend_.on_main_thread()) return {};
  std::optional<Rect> fullscreen;
  if (in_fullscreen) fullscreen = backend_.fullscreen_front_window();
  return pet_screens(backend_.monitors(), fullscreen);
}

bool PetViews::register_form_images(std::vector<PetImageRef> frames, double scale, uint32_t form_no) {
  if (!backend_.on_main_thread()) return false;
  if (frames.empty() || !frames.front()) return false;  // no frames
  for (const auto& f : frames) {
    if (!f || f->argb.size() != size_t{f->width} * f->height) return false;
  }
  // Sizes are half the first frame's pixels times the scale: 128 pixels give 64 points at scale 1,
  // and at most 128, as the scale stops at 2. They are read before the frames are moved away.
  const double s = std::clamp(scale, 0.5, 2.0);
  FormImages images;
  images.width = frames.front()->width * 0.5 * s;
  images.height = frames.front()->height * 0.5 * s;
  images.images = std::move(frames);
  forms_[form_no] = std::move(images);
  return true;
}

bool PetViews::register_pet(uint64_t pet_no, uint32_t form_no) {
  if (!backend_.on_main_thread()) return false;
  // The old entry goes first, so registering again with an unknown form leaves the pet
  // unregistered.
  remove_pet_window(pet_no);
  auto form = forms_.find(form_no);
  if (form == forms_.end()) return false;
  PetEntry pet;
  pet.width = form->second.width;
  pet.height = form->second.height;
  pet.own_frame = {0, 0, pet.width, pet.height + kBubbleRoom};
  pet.form_no = form_no;
  pets_[pet_no] = std::move(pet);
  return true;
}

void PetViews::remove_pet_window(uint64_t pet_no) {
  clear_pointer_input_for(pet_no);
  drop_pet(pet_no);
  // Strips are closed once the pet is gone, and the flush then redraws those that remain without
  // it.
  close_empty_strips();
  flush();
}

void PetViews::drop_pet(uint64_t pet_no) {
  auto it = pets_.find(pet_no);
  if (it == pets_.end()) return;
  PetEntry& pet = it->second;
  // Must come before the erase, as the entry tells which strip to redraw.
  if (pet.in_strip && pet.attached) touch(pet);
  close_own(pet);
  pets_.erase(it);
}

// Pets already showing one of these images keep it through their shared pointer, but updates
// naming this form are ignored until it is registered again.
void PetViews::remove_form_images(uint32_t form_no) { forms_.erase(form_no); }

void PetViews::show_all_pets(bool shown) {
  if (!shown) clear_pointer_input();
  // Remembered for windows created later, which take this state at creation.
  shown_ = shown;
  for (auto& [key, strip] : strips_) backend_.set_shown(strip.window, shown);
  for (auto& [no, pet] : pets_) {
    if (!pet.own) continue;
    backend_.set_shown(*pet.own, shown);
    if (!shown) pet.held = false;
  }
}

void PetViews::set_in_fullscreen(bool in_fullscreen) {
  in_fullscreen_ = in_fullscreen;
  for (auto& [key, strip] : strips_) backend_.set_in_fullscreen(strip.window, in_fullscreen);
  for (auto& [no, pet] : pets_) {
    if (pet.own) backend_.set_in_fullscreen(*pet.own, in_fullscreen);
  }
}

void PetViews::close_all_pets() {
  clear_pointer_input();
  for (auto& [no, pet] : pets_) close_own(pet);
  pets_.clear();
  for (auto& [key, strip] : strips_) backend_.close(strip.window);
  strips_.clear();
  forms_.clear();
  // The marked ids belong to closed windows, so a later flush must not find them.
  dirty_.clear();
}

void PetViews::close_own(PetEntry& pet) {
  if (!pet.own) return;
  // Unmarks the window before closing it, or flush would send sprites to a closed window.
  dirty_.erase(*pet.own);
  backend_.close(*pet.own);
  pet.own.reset();
}

void PetViews::close_empty_strips() {
  // Gathers the strips still in use first, then closes the others.
  std::set<StripKey> used;
  for (const auto& [no, pet] : pets_) {
    if (pet.in_strip) used.insert(pet.strip);
  }
  for (auto it = strips_.begin(); it != strips_.end();) {
    if (used.count(it->first)) {
      ++it;
      continue;
    }
    dirty_.erase(it->second.window);
    backend_.close(it->second.window);
    it = strips_.erase(it);
  }
}

// Marks the window the pet is in now. A pet changing windows is therefore touched before its
// fields change and again afterwards, so that both get redrawn.
void PetViews::touch(const PetEntry& pet) {
  if (pet.in_strip) {
    auto it = strips_.find(pet.strip);
    if (it != strips_.end()) dirty_.insert(it->second.window);
  } else if (pet.own) {
    dirty_.insert(*pet.own);
  }
}

// Sends each marked window its complete sprite list, rebuilt from the pets. A window whose last
// pet has left gets an empty list, which removes the old picture.
void PetViews::flush() {
  for (PetWindowId id : dirty_) {
    std::vector<PetSprite> sprites;
    for (const auto& [no, pet] : pets_) {
      if (!pet.attached) continue;
      bool here = pet.in_strip ? strips_.count(pet.strip) && strips_.at(pet.strip).window == id
                               : pet.own && *pet.own == id;
      if (!here) continue;
      PetSprite s;
      s.pet_no = no;
      s.image = pet.image;
      s.x = pet.offset;
      s.width = pet.width;
      s.height = pet.height;
      s.facing = pet.facing;
      s.opacity = pet.opacity;
      s.bubble = pet.bubble;
      // The bubble sits towards the side the pet faces: at offset 100 and width 64, x is 146.08
      // facing right and 117.92 facing left.
      s.bubble_x = pet.offset + (pet.facing ? 0.72 : 0.28) * pet.width;
      s.bubble_y = pet.height - 6;
      sprites.push_back(std::move(s));
    }
    backend_.set_sprites(id, std::move(sprites));
  }
  dirty_.clear();
}

void PetViews::apply_pet_updates(std::vector<PetUpdate> updates) {
  if (!backend_.on_main_thread()) return;
  // All updates are applied before the single flush, so a strip with many pets is sent once per
  // pass.
  for (const PetUpdate& u : updates) apply(u);
  flush();
}

void PetViews::apply(const PetUpdate& u) {
  auto pit = pets_.find(u.pet_no);
  auto fit = forms_.find(u.form_no);
  if (pit == pets_.end() || fit == forms_.end()) return;
  PetEntry& pet = pit->second;
  const FormImages& form = fit->second;

  // Form.
  if (pet.form_no != u.form_no || pet.width != form.width || pet.height != form.height) {
    // Also reached when the same form was registered again at another size.
    pet.form_no = u.form_no;
    pet.width = form.width;
    pet.height = form.height;
    touch(pet);
  }
  // A release that reached no window.
  if (pet.held && !backend_.primary_button_down()) {
    // Ends the hold at the last known position, before the choice of window below depends on it.
    pet.held = false;
    post_pointer_event({PetInput::released, u.pet_no, pet.pos_x, pet.pos_y});
  }

  bool moved = false;
  const bool own = u.interactive || pet.held || u.height > 0;
  // A held pet stays interactive even if the update says otherwise, so its input area lasts until
  // it is let go.
  pet.interactive = u.interactive || pet.held;
  if (own) {
    PetRect frame{std::round(u.x), std::round(u.screen.floor + u.height), pet.width, pet.height + kBubbleRoom};
    if (!pet.own) {
      pet.own = backend_.create_window(frame, in_fullscreen_, shown_, u.pet_no);
      pet.own_frame = frame;
    }
    // The area covers the pet's body only; the room above it for the bubble takes no clicks.
    backend_.set_input_area(*pet.own, pet.interactive ? std::optional<PetRect>(PetRect{0, 0, pet.width, pet.height})
                                                      : std::nullopt);
    // While the pet is held the pointer sets its position; following the update too would pull it
    // back.
    if (!pet.held) {
      pet.pos_x = frame.x;
      pet.pos_y = frame.y;
      if (frame != pet.own_frame) {
        backend_.set_frame(*pet.own, frame);
        pet.own_frame = frame;
      }
    }
    if (pet.in_strip || !pet.attached) {
      touch(pet);  // the strip it leaves
      pet.in_strip = false;
      pet.attached = true;
      moved = true;
    }
    // Its own window starts at the pet's left edge.
    pet.offset = 0;
  } else {
    const StripKey key = strip_key(u.screen);
    pet.pos_x = std::round(u.x);
    pet.pos_y = std::round(u.screen.floor);
    auto sit = strips_.find(key);
    if (sit == strips_.end()) {
      PetRect frame{u.screen.left, u.screen.floor, u.screen.right - u.screen.left, pet.height + kBubbleRoom};
      // Strips are created with pet number 0, as they belong to no single pet.
      Strip strip{backend_.create_window(frame, in_fullscreen_, shown_, 0), frame};
      sit = strips_.emplace(key, strip).first;
    }
    Strip& strip = sit->second;
    // A strip grows for a taller pet and is not shrunk again for a smaller one.
    if (strip.frame.height < pet.height + kBubbleRoom) {
      strip.frame.height = pet.height + kBubbleRoom;
      backend_.set_frame(strip.window, strip.frame);
    }
    if (!(pet.in_strip && pet.strip == key && pet.attached)) {
      if (pet.in_strip) {
        // Marks the old strip while the entry still names it, before the key is replaced.
        touch(pet);
        moved = true;
      }
      pet.in_strip = true;
      pet.strip = key;
      pet.attached = true;
    }
    if (pet.own) {
      close_own(pet);
      moved = true;
    }
    // Relative to the strip's left edge: x = 250.4 on a screen starting at 100 gives 150.
    pet.offset = std::round(u.x - u.screen.left);
  }
  touch(pet);

  // Image, facing, opacity and bubble.
  if (const auto* prepared = std::get_if<FramePrepared>(&u.frame)) {
    // An index out of range ends the update here: the new place stands, while image, facing,
    // opacity and bubble stay as they were.
    if (prepared->index >= form.images.size()) return;
    pet.image = form.images[prepared->index];
  } else if (const auto* image = std::get_if<PetImageRef>(&u.frame)) {
    if (!*image || (*image)->argb.size() != size_t{(*image)->width} * (*image)->height) return;
    pet.image = *image;
  }
  pet.facing = u.facing;
  pet.opacity = std::clamp(u.opacity, 0.0, 1.0);
  if (pet.bubble != u.bubble) pet.bubble = u.bubble;
  // Runs after the pet has its new place, so the strip it entered counts as used.
  if (moved) close_empty_strips();
}

void PetViews::mouse_down(uint64_t pet_no, double px, double py) {
  auto it = pets_.find(pet_no);
  if (it == pets_.end() || !it->second.interactive) return;
  PetEntry& pet = it->second;
  pet.held = true;
  // Remembers where in the window the pet was gripped, so it does not jump to the pointer. Gripped
  // at (320, 60) with its corner at (300, 40), the offset is (20, 20); dragging to (400.6, 100)
  // puts the corner at (381, 80).
  pet.grab_x = px - pet.pos_x;
  pet.grab_y = py - pet.pos_y;
  post_pointer_event({PetInput::held, pet_no, pet.pos_x, pet.pos_y});
}

void PetViews::mouse_dragged(uint64_t pet_no, double px, double py) {
  auto it = pets_.find(pet_no);
  if (it == pets_.end() || !it->second.held) return;
  PetEntry& pet = it->second;
  pet.pos_x = std::round(px - pet.grab_x);
  pet.pos_y = std::round(py - pet.grab_y);
  // Keeps the recorded frame in step with the moved window, because apply compares against it to
  // decide whether the window must move.
  pet.own_frame.x = pet.pos_x;
  pet.own_frame.y = pet.pos_y;
  if (pet.own) backend_.set_origin(*pet.own, pet.pos_x, pet.pos_y);
  post_pointer_event({PetInput::held, pet_no, pet.pos_x, pet.pos_y});
}

void PetViews::mouse_up(uint64_t pet_no, double px, double py) {
  auto it = pets_.find(pet_no);
  if (it == pets_.end() || !it->second.held) return;
  // Takes in the final position while the pet still counts as held; afterwards the call would do
  // nothing. The held event it posts is replaced by the release below, unless the pet thread reads
  // it in between.
  mouse_dragged(pet_no, px, py);
  PetEntry& pet = it->second;
  pet.held = false;
  post_pointer_event({PetInput::released, pet_no, pet.pos_x, pet.pos_y});
}

}  // namespace tw
