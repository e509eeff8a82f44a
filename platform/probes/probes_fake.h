// Activity probes for tests: answer whatever the test set.
#pragma once

#include <mutex>

#include "platform/probes/probes.h"

namespace tw {

// Holds one State under a mutex, so a test can change the answers while another thread asks for
// them. By default nothing is known: no displays, empty optionals, and idle_seen true.
class FakeProbes final : public ActivityProbes {
 public:
  struct Display {
    DisplayId id = 0;
    Rect bounds;
  };
  struct State {
    std::vector<Display> displays = {};
    bool mirrored = false;
    std::optional<double> idle = {};
    bool idle_seen = true;
    std::optional<Rect> fullscreen = {};
    std::optional<CpuTicks> cpu = {};
    std::optional<uint64_t> received = {};
    std::optional<Point> pointer = {};
  };

  void set(State state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  // Changes part of the state in place under the lock. `change` must not call back into this
  // object, because the mutex is not recursive.
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    change(state_);
  }

  std::vector<DisplayId> active_displays() override {
    std::lock_guard lock(mutex_);
    std::vector<DisplayId> ids;
    for (const auto& d : state_.displays) ids.push_back(d.id);
    return ids;
  }
  bool any_display_mirrored() override { return locked().mirrored; }
  std::optional<double> idle_seconds() override { return locked().idle; }
  bool idle_seen() override { return locked().idle_seen; }
  std::optional<Rect> fullscreen_front_window() override { return locked().fullscreen; }
  std::vector<Rect> display_bounds(std::span<const DisplayId> ids) override {
    std::lock_guard lock(mutex_);
    // Starts with empty rectangles, so an id that matches no display keeps one and the result
    // lines up with `ids`.
    std::vector<Rect> out(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      for (const auto& d : state_.displays) {
        if (d.id == ids[i]) out[i] = d.bounds;
      }
    }
    return out;
  }
  std::optional<CpuTicks> cpu_ticks() override { return locked().cpu; }
  std::optional<uint64_t> received_bytes() override { return locked().received; }
  std::optional<Point> pointer_location() override { return locked().pointer; }

 private:
  // Returns a copy, so the caller reads its field after the lock is released. Methods that already
  // hold the mutex use state_ directly.
  State locked() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::mutex mutex_;
  State state_;
};

}  // namespace tw
