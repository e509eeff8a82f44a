// A window backend for tests: remembers every window and what it was asked
// to show.
#pragma once

#include <map>

#include "platform/pet_view/pet_views.h"

namespace tw {

// Stands in for a real window system by keeping a record per window that the setters overwrite and
// tests read back. The public fields below the map work the other way: a test sets them, and the
// query methods report them to the code under test. Closing only marks a record, so a test can
// still inspect a closed window through its id. An id that create_window did not hand out makes
// at() throw.
class FakePetWindows final : public PetWindowBackend {
 public:
  struct Window {
    PetRect frame;
    bool in_fullscreen = false;
    bool shown = false;
    uint64_t pet_no = 0;
    std::optional<PetRect> input;
    std::vector<PetSprite> sprites;
    // Counts calls, not changes, so a redraw with identical sprites still shows.
    int sprite_sets = 0;
    bool closed = false;
  };

  std::map<PetWindowId, Window> windows;
  bool main_thread = true;
  bool button_down = false;
  std::vector<Monitor> screens;
  std::optional<Rect> fullscreen;

  size_t open_windows() const {
    size_t n = 0;
    for (const auto& [id, w] : windows) n += !w.closed;
    return n;
  }

  PetWindowId create_window(const PetRect& frame, bool in_fullscreen, bool shown, uint64_t pet_no) override {
    // Ids start at 1 and are not reused, so a closed window's record is not overwritten by a later
    // one.
    PetWindowId id = next_++;
    windows[id] = Window{frame, in_fullscreen, shown, pet_no, std::nullopt, {}, 0, false};
    return id;
  }
  void set_frame(PetWindowId id, const PetRect& frame) override { windows.at(id).frame = frame; }
  void set_origin(PetWindowId id, double x, double y) override {
    windows.at(id).frame.x = x;
    windows.at(id).frame.y = y;
  }
  void set_input_area(PetWindowId id, std::optional<PetRect> area) override { windows.at(id).input = area; }
  void set_in_fullscreen(PetWindowId id, bool in_fullscreen) override { windows.at(id).in_fullscreen = in_fullscreen; }
  void set_shown(PetWindowId id, bool shown) override { windows.at(id).shown = shown; }
  void close(PetWindowId id) override { windows.at(id).closed = true; }
  void set_sprites(PetWindowId id, std::vector<PetSprite> sprites) override {
    windows.at(id).sprites = std::move(sprites);
    ++windows.at(id).sprite_sets;
  }
  bool primary_button_down() override { return button_down; }
  std::vector<Monitor> monitors() override { return screens; }
  std::optional<Rect> fullscreen_front_window() override { return fullscreen; }
  bool on_main_thread() override { return main_thread; }

 private:
  PetWindowId next_ = 1;
};

}  // namespace tw
