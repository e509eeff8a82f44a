// A login agent for tests: remembers each request and fails on request.
#pragma once

#include <vector>

#include "platform/login/login_agent.h"

namespace tw {

class FakeLoginAgent final : public LoginAgent {
 public:
  Status set_enabled(bool enable) override {
    requests.push_back(enable);
    if (fail) return launch_failed(*fail);
    return {};
  }
  std::vector<bool> requests;
  std::optional<std::string> fail;
};

}  // namespace tw
