// "autostart.items": the start-up items, answered at once, with each
// program's signature verdict following in the "signatures" event. On
// request it reads the login items (after the administrator's consent) and
// sends the new list as "items". No thread runs while the module is idle.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/method_table.h"
#include "core/module_base.h"
#include "modules/autostart_items/autostart_args.h"
#include "modules/autostart_items/autostart_deps.h"

namespace tw {

class AutostartModule : public ManifestModule {
 public:
  AutostartModule();
  explicit AutostartModule(AutostartDeps deps);
  // Gives up a login-items read still waiting for its dialog and waits for
  // the module's threads, which never take the host's lock.
  ~AutostartModule() override;

  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;

  // Shared with the module's threads.
  struct Shared;

  // For the method table.
  bool running() const { return context_.has_value(); }

 private:
  static const MethodTable<AutostartModule> kMethods;

  Result<Json> list();
  Result<Json> login_items(const LoginItemsArgs& args);
  Result<Json> reveal(const IndexArgs& args);
  Result<Json> open_settings();

  std::shared_ptr<Shared> shared_;
  // The id and event sink, from start to stop.
  std::optional<ModuleContext> context_;
};

}  // namespace tw
