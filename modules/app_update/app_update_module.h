// "app.update": looks once a day for a newer version. The thread "update"
// checks when the last successful automatic check is a day old (and
// auto_check is on), keeps what it found in "update.json", and reports a
// newer release as "available"; `check_now` runs one check on a thread of
// its own and reports "result". Nothing is downloaded or installed.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/method_table.h"
#include "core/module_base.h"
#include "core/thread.h"
#include "modules/app_update/release.h"

namespace tw {

inline constexpr uint64_t kReleaseTimeoutSecs = 15;
inline constexpr uint64_t kReleaseCap = 262144;
inline constexpr uint64_t kCheckEverySecs = 86400;

// What the checks need from the system; tests hand in their own.
struct UpdateEnv {
  // An HTTPS GET: the body, or the client's error.
  std::function<Result<std::string>(const std::string& url, uint64_t timeout_secs, uint64_t cap)> fetch;
  std::function<uint64_t()> now;
  std::function<std::filesystem::path()> state_file;
  std::string endpoint;   // the update endpoint's base address, ending in "/v1"
  std::string site_root;  // "https://", the site's host, "/"
  // The 30 minutes between cycles; true when the thread was asked to stop.
  std::function<bool(const StopSignal&)> wait_cycle;
};

// The system's: curl, the clock, the data folder and the build's addresses.
UpdateEnv system_update_env();

// The release document's address for this build.
std::string release_address(const UpdateEnv& env);
// One check: a newer release, none, or the error.
Result<std::optional<Release>> fetch_release(const UpdateEnv& env);

class UpdateModule : public ManifestModule {
 public:
  UpdateModule();
  explicit UpdateModule(UpdateEnv env);
  ~UpdateModule() override;

  Status start(const ModuleContext& context) override;
  void stop() override;
  void on_toggle(const std::string& id, bool value) override;
  Result<Json> call(const std::string& method, Json args) override;
  bool running() const { return worker_ != nullptr; }

 private:
  // What the module, its thread and every check thread share.
  struct Shared {
    ModuleContext context;
    UpdateEnv env;
    std::atomic<bool> auto_check{true};
    std::mutex cache_mutex;
    std::optional<Release> cache;
  };

  Result<Json> status();
  Result<Json> check_now();
  static void update_thread(const StopSignal& signal, const std::shared_ptr<Shared>& shared);
  static void update_cycle(Shared& shared);
  static void check_now_thread(const std::shared_ptr<Shared>& shared);

  static const MethodTable<UpdateModule> kMethods;

  UpdateEnv env_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tw
