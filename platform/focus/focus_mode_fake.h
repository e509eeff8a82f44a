// A Do Not Disturb switch for tests.
#pragma once

#include <atomic>

#include "platform/focus/focus_mode.h"

namespace tw {

class FakeFocusMode final : public FocusModeSource {
 public:
  bool focus_mode() override { return on; }
  std::atomic<bool> on{false};
};

}  // namespace tw
