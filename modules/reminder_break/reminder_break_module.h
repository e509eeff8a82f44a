// "reminder.break": measures active time at the computer and announces a
// break once the chosen interval is reached; on request it runs a focus
// session that ends in a break of its own. It shows nothing itself: it
// emits "break", "break_end" and "focus", and the shell shows them. All its
// state lives in memory and starts afresh at every start.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/method_table.h"
#include "core/module_base.h"
#include "core/thread.h"
#include "modules/reminder_break/reminder_args.h"
#include "modules/reminder_break/reminder_machine.h"
#include "platform/probes/probes.h"

namespace tw {

// What the reminder reads from the system; tests hand in fakes and a clock
// of their own.
struct ReminderEnv {
  std::shared_ptr<ActivityProbes> probes;
  // Whether a Do Not Disturb mode is on.
  std::function<bool()> focus_mode;
  // Seconds on a clock that stops while the computer sleeps.
  std::function<double()> now;
  // The 5 seconds between ticks; true when stop was asked before or during them.
  std::function<bool(const StopSignal&)> wait;
};

// The system's: the shared probes, the desktop's Do Not Disturb switch,
// CLOCK_MONOTONIC and real waits.
ReminderEnv system_reminder_env();

// Seconds of CLOCK_MONOTONIC.
double monotonic_seconds();

class ReminderModule : public ManifestModule {
 public:
  ReminderModule();
  explicit ReminderModule(ReminderEnv env);
  ~ReminderModule() override;

  Status start(const ModuleContext& context) override;
  void stop() override;
  void on_choice(const std::string& id, const std::string& value) override;
  Result<Json> call(const std::string& method, Json args) override;
  bool running() const { return core_ != nullptr; }

  // The state one start builds and its thread shares.
  class Core;

 private:
  Result<Json> status();
  Result<Json> finish(const FinishArgs& args);
  Result<Json> preview();
  Result<Json> start_focus();
  Result<Json> stop_focus();

  static const MethodTable<ReminderModule> kMethods;

  ReminderEnv env_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tw
