// "app.telemetry": the user's switch for the daily usage ping. It starts and
// stops the thread "ping", turns the usage counters on and off with its
// toggle "daily_ping", keeps this run's counts in "ping.json" when it stops,
// and previews the body the next ping would send. Off by default: until the
// user switches it on nothing is counted, stored or sent.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/method_table.h"
#include "core/module_base.h"
#include "core/thread.h"
#include "core/usage/ping_thread.h"

namespace tw {

class TelemetryModule : public ManifestModule {
 public:
  // Starts a thread running `body`; the system's text when it cannot.
  using ThreadStarter = std::function<Result<std::thread, std::string>(std::function<void()> body)>;

  // The system's clock, data folder, curl and usage counters.
  TelemetryModule();
  // An environment of the caller's (tests). An empty sleep_one_second means
  // the real one, which a stop cuts short.
  explicit TelemetryModule(PingEnvironment env, ThreadStarter start_thread = {});
  ~TelemetryModule() override;

  Status start(const ModuleContext& context) override;
  void stop() override;
  void on_toggle(const std::string& id, bool value) override;
  Result<Json> call(const std::string& method, Json args) override;

  // For the method table.
  bool running() const { return worker_.has_value(); }

 private:
  static const MethodTable<TelemetryModule> kMethods;

  // The thread "ping". It reads the stop flag every second; the signal
  // wakes its sleep.
  struct PingWorker {
    std::shared_ptr<std::atomic<bool>> daily_ping;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<StopSignal> signal;
    std::thread thread;
  };

  Result<Json> preview();

  PingEnvironment env_;
  ThreadStarter start_thread_;
  std::optional<PingWorker> worker_;
};

}  // namespace tw
