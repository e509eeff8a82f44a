// "power.awake": keeps the computer awake on request, for some minutes, until
// stopped, until downloads finish or until the machine goes quiet after a
// busy spell. Each run holds one power hold, taken when it begins and
// released by its own thread "awake" on every way out; a run lasts at most
// 12 hours. The module reports each begin and end as a "state" event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/method_table.h"
#include "core/module_base.h"
#include "core/thread.h"
#include "modules/power_awake/awake_mode.h"
#include "modules/power_awake/awake_timeline.h"
#include "platform/power/power_inhibitor.h"
#include "platform/probes/probes.h"

namespace tw {

// What a run needs from the system; tests hand in fakes and a clock of
// their own.
struct AwakeEnv {
  std::shared_ptr<PowerInhibitor> inhibitor;
  std::shared_ptr<ActivityProbes> probes;
  std::function<uint64_t()> now;
  // The 5 seconds between cycles; true when the run was asked to stop
  // before or during them.
  std::function<bool(const StopSignal&)> wait;
};

// The system's: logind, /proc, the real clock and real waits.
AwakeEnv system_awake_env();

// The module's public state.
struct KeepAwakeStatus {
  bool active = false;
  std::optional<AwakeMode> mode;      // kept after the run ends
  std::optional<uint64_t> ends_at;    // while a "minutes" run is on
  std::optional<AwakeEnd> ended;      // why the last run ended

  // Keys in byte order; absent members left out.
  Json to_json() const;
};

class AwakeModule : public ManifestModule {
 public:
  AwakeModule();
  explicit AwakeModule(AwakeEnv env);
  ~AwakeModule() override;

  Status start(const ModuleContext& context) override;
  void stop() override;
  void on_toggle(const std::string& id, bool value) override;
  Result<Json> call(const std::string& method, Json args) override;
  bool running() const { return context_.has_value(); }

 private:
  struct StatusCell {
    std::mutex mutex;
    KeepAwakeStatus status;
  };

  Result<Json> start_run(const AwakeMode& mode);
  Result<Json> stop_run();
  Result<Json> status();
  // Ends the current run, if any, and waits for its thread.
  void end();
  Result<Json> begin(AwakeMode mode);
  KeepAwakeStatus read_status() const;

  static const MethodTable<AwakeModule> kMethods;

  AwakeEnv env_;
  std::optional<ModuleContext> context_;
  std::shared_ptr<StatusCell> cell_ = std::make_shared<StatusCell>();
  std::unique_ptr<Worker> run_;
  bool keep_display_ = true;
};

}  // namespace tw
