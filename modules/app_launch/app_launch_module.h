// "app.launch": starts the app at login. With its toggle "at_login" on it
// keeps the login agent in place, and re-asserts it at every start, so an
// app that was moved is found at its new place at the next login; switching
// the toggle off removes the agent. No thread, no events, no methods.
#pragma once

#include <memory>

#include "core/module_base.h"
#include "platform/login/login_agent.h"

namespace tw {

class LaunchModule : public ManifestModule {
 public:
  // The desktop's autostart entry.
  LaunchModule();
  explicit LaunchModule(std::shared_ptr<LoginAgent> agent);

  Status start(const ModuleContext& context) override;
  void stop() override;
  void on_toggle(const std::string& id, bool value) override;
  Result<Json> call(const std::string& method, Json args) override;

 private:
  std::shared_ptr<LoginAgent> agent_;
  bool at_login_ = false;
  // Set by the first start and kept: before it, a toggle is only recorded.
  bool started_ = false;
};

}  // namespace tw
