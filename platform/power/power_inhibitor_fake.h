// A power inhibitor for tests: counts the holds that live, remembers what was
// asked, and fails on request.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/power/power_inhibitor.h"

namespace tw {

class FakePowerInhibitor final : public PowerInhibitor {
 public:
  Result<std::unique_ptr<PowerHold>> hold(bool keep_display, std::string_view reason) override {
    std::lock_guard lock(state_->mutex);
    if (state_->fail) return awake_failed(*state_->fail);
    state_->asked.push_back(keep_display);
    ++state_->live;
    return std::unique_ptr<PowerHold>(new Hold(state_));
  }

  // Holds that have been taken and not yet released.
  int live() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
  }
  // The keep_display value of every hold taken, in order.
  std::vector<bool> asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  // The next holds fail with this detail; none lets them succeed again.
  void fail_with(std::optional<std::string> detail) {
    std::lock_guard lock(state_->mutex);
    state_->fail = std::move(detail);
  }

 private:
  struct State {
    mutable std::mutex mutex;
    int live = 0;
    std::vector<bool> asked;
    std::optional<std::string> fail;
  };
  struct Hold final : PowerHold {
    explicit Hold(std::shared_ptr<State> s) : state(std::move(s)) {}
    ~Hold() override {
      std::lock_guard lock(state->mutex);
      --state->live;
    }
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tw
