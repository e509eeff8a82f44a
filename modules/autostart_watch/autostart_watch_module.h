// "autostart.watch": notices start-up items that appear while the user is
// not looking. A thread of its own scans the start-up items 20 seconds after
// the start and every 5 minutes after that, records the items it has not
// seen before as pending in "startup-watch.json" and emits "new". `pending`
// and `acknowledge` work on the file whether or not the module runs. The
// module only reports; it never changes an item.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "core/method_table.h"
#include "core/module_base.h"
#include "core/thread.h"
#include "modules/autostart_watch/startwatch_scan.h"

namespace tw {

struct StartwatchTiming {
  std::chrono::nanoseconds first_scan = std::chrono::seconds(20);
  std::chrono::nanoseconds between_scans = std::chrono::seconds(300);
};

class StartwatchModule : public ManifestModule {
 public:
  StartwatchModule();
  explicit StartwatchModule(StartwatchDeps deps, StartwatchTiming timing = {});
  ~StartwatchModule() override;

  Status start(const ModuleContext& context) override;
  void stop() override;
  void on_toggle(const std::string& id, bool value) override;
  Result<Json> call(const std::string& method, Json args) override;
  bool running() const { return worker_ != nullptr; }

 private:
  Result<Json> pending();
  Result<Json> acknowledge();

  static const MethodTable<StartwatchModule> kMethods;

  const StartwatchDeps deps_;
  const StartwatchTiming timing_;
  // Serialises the file's read-modify-write cycles between the thread and
  // `acknowledge`; it guards no data of its own.
  const std::shared_ptr<std::mutex> watch_lock_ = std::make_shared<std::mutex>();
  const std::shared_ptr<std::atomic<bool>> pet_alert_ = std::make_shared<std::atomic<bool>>(false);
  // The id and event sink, from start to stop.
  std::optional<ModuleContext> context_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tw
