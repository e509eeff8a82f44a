/*
 * Turns the toggle "at_login" into requests to the login agent. A start asks for the agent when
 * the toggle is on, and on_toggle passes on later changes, but only once a start has run. A
 * failure at start goes back to the caller; one in on_toggle is only logged.
 */
#include "modules/app_launch/app_launch_module.h"

#include <cstdio>

#include "modules/app_launch/app_launch_manifest.h"

namespace tw {

LaunchModule::LaunchModule() : LaunchModule(make_autostart_login_agent()) {}

LaunchModule::LaunchModule(std::shared_ptr<LoginAgent> agent)
    : ManifestModule(builtin_manifest(kLaunchManifest, "launch manifest is valid")), agent_(std::move(agent)) {}

Status LaunchModule::start(const ModuleContext& context) {
  started_ = true;
  auto toggle = context.toggles.find("at_login");
  at_login_ = toggle != context.toggles.end() && toggle->second;
  // Off at start leaves a left-over agent alone; only switching off removes it.
  if (!at_login_) return {};
  return agent_->set_enabled(true);
}

void LaunchModule::stop() {}

void LaunchModule::on_toggle(const std::string& id, bool value) {
  if (id != "at_login" || value == at_login_) return;
  // Kept before the agent is asked, so a failed request is repeated only by a change of value or
  // the next start.
  at_login_ = value;
  if (!started_) return;
  auto done = agent_->set_enabled(value);
  if (!done.ok()) std::fprintf(stderr, "[launch] %s\n", done.error().key().c_str());
}

Result<Json> LaunchModule::call(const std::string& method, Json args) { return unknown_method(manifest_.id, method); }

}  // namespace tw
