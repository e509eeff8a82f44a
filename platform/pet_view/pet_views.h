// The main-thread side of the pets: which window each pet is drawn in, what
// each window shows, the screens the pets may walk on, and the pointer
// presses that windows hand back. Windows themselves belong to a backend
// (GTK windows on X11 in the application, a fake in tests), so everything
// here can be checked without a display.
//
// Two kinds of window hold pets. A strip is one window per screen floor, as
// wide as the screen's usable area, that lets every click through; all pets
// standing on that floor that need no pointer draw into it. A pet gets a
// window of its own while it is off the floor, while the pointer may act on
// it, or while it is held. Every window is 34 points taller than its tallest
// pet, to leave room for the speech bubble.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/pet_view/pet_types.h"
#include "platform/probes/probes.h"

namespace tw {

inline constexpr double kBubbleRoom = 34;

// A rectangle in the pets' coordinates (origin bottom-left, y up).
struct PetRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PetRect&) const = default;
};

// One pet as a window draws it; positions are within the window, from its
// bottom-left corner.
struct PetSprite {
  uint64_t pet_no = 0;
  PetImageRef image;    // none before the pet's first image
  double x = 0;         // the pet's left edge
  double width = 0;     // the pet's size: the image is drawn scaled to it
  double height = 0;
  bool facing = true;   // false mirrors the image
  double opacity = 1;
  std::optional<std::string> bubble;
  double bubble_x = 0;  // the bubble's bottom centre
  double bubble_y = 0;
};

using PetWindowId = uint64_t;

// The windows that hold the pets. Main thread only.
class PetWindowBackend {
 public:
  virtual ~PetWindowBackend() = default;
  // An undecorated, transparent, always-on-top window on every workspace that
  // never takes focus and lets clicks through. `pet_no` is the pet of an own
  // window (0 for a strip); its presses come back through PetViews. Shown at
  // once only when `shown`.
  virtual PetWindowId create_window(const PetRect& frame, bool in_fullscreen, bool shown, uint64_t pet_no) = 0;
  virtual void set_frame(PetWindowId id, const PetRect& frame) = 0;
  virtual void set_origin(PetWindowId id, double x, double y) = 0;
  // The area (window coordinates) that takes the pointer; none lets every
  // click through.
  virtual void set_input_area(PetWindowId id, std::optional<PetRect> area) = 0;
  virtual void set_in_fullscreen(PetWindowId id, bool in_fullscreen) = 0;
  virtual void set_shown(PetWindowId id, bool shown) = 0;
  virtual void close(PetWindowId id) = 0;
  // What the window draws from now on.
  virtual void set_sprites(PetWindowId id, std::vector<PetSprite> sprites) = 0;
  // Whether the first pointer button is down now.
  virtual bool primary_button_down() = 0;
  // Every monitor's frame and usable area, in the probes' top-left space.
  struct Monitor {
    Rect frame;
    Rect work;
  };
  virtual std::vector<Monitor> monitors() = 0;
  // The display that a full-screen front window covers (the probe).
  virtual std::optional<Rect> fullscreen_front_window() = 0;
  virtual bool on_main_thread() = 0;
};

// The pets' screens from the monitors: each monitor's usable area, or its
// whole frame when `fullscreen` (the display a full-screen window covers)
// matches it within a point, turned to the bottom-left origin of the first
// (primary) monitor.
std::vector<PetScreen> pet_screens(const std::vector<PetWindowBackend::Monitor>& monitors,
                                   std::optional<Rect> fullscreen);

class PetViews {
 public:
  explicit PetViews(PetWindowBackend& backend) : backend_(backend) {}
  PetViews(const PetViews&) = delete;
  PetViews& operator=(const PetViews&) = delete;

  // ---- what the pet thread posts ----
  void apply_pet_updates(std::vector<PetUpdate> updates);
  std::vector<PetScreen> screen_query(bool in_fullscreen);
  bool register_form_images(std::vector<PetImageRef> frames, double scale, uint32_t form_no);
  bool register_pet(uint64_t pet_no, uint32_t form_no);
  void remove_pet_window(uint64_t pet_no);
  void remove_form_images(uint32_t form_no);
  void show_all_pets(bool shown);
  void set_pets_hidden(bool hidden) { show_all_pets(!hidden); }
  void set_in_fullscreen(bool in_fullscreen);
  void close_all_pets();

  // ---- presses on a pet's own window, pointer in pet coordinates ----
  void mouse_down(uint64_t pet_no, double px, double py);
  void mouse_dragged(uint64_t pet_no, double px, double py);
  void mouse_up(uint64_t pet_no, double px, double py);

  // ---- for tests ----
  struct StripKey {
    int32_t left, floor, width;
    auto operator<=>(const StripKey&) const = default;
  };
  size_t strip_count() const { return strips_.size(); }
  size_t pet_count() const { return pets_.size(); }
  std::optional<PetWindowId> strip_window(const PetScreen& screen) const;
  std::optional<PetWindowId> own_window(uint64_t pet_no) const;
  bool held(uint64_t pet_no) const;

 private:
  struct FormImages {
    std::vector<PetImageRef> images;
    double width = 0, height = 0;
  };
  struct Strip {
    PetWindowId window = 0;
    PetRect frame;
  };
  struct PetEntry {
    std::optional<std::string> bubble;
    bool in_strip = false;
    StripKey strip{};
    bool attached = false;  // drawn in a window (the strip or its own)
    std::optional<PetWindowId> own;
    PetRect own_frame;
    double width = 0, height = 0;
    double pos_x = 0, pos_y = 0;
    double grab_x = 0, grab_y = 0;
    uint32_t form_no = 0;
    bool facing = true;
    bool interactive = false;
    bool held = false;
    PetImageRef image;
    double opacity = 1;
    double offset = 0;  // the pet's left edge within its window
  };

  static StripKey strip_key(const PetScreen& s);
  void apply(const PetUpdate& u);
  void close_empty_strips();
  void close_own(PetEntry& pet);
  // Windows whose drawing changed since the last flush.
  void touch(const PetEntry& pet);
  void flush();
  void drop_pet(uint64_t pet_no);

  PetWindowBackend& backend_;
  std::map<uint32_t, FormImages> forms_;
  std::map<StripKey, Strip> strips_;
  std::map<uint64_t, PetEntry> pets_;
  std::set<PetWindowId> dirty_;
  bool shown_ = false;
  bool in_fullscreen_ = false;
};

// The views of the application's main thread, once its window backend is in
// place; none before (and in programs without windows). Set and read on the
// main thread only.
PetViews* main_pet_views();
void set_main_pet_views(PetViews* views);

}  // namespace tw
