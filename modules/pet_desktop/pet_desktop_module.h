// "pet.desktop": the desktop pet. The module itself does little: start
// builds the shared record and starts the thread "pet" (the behaviour loop);
// toggles, choices and methods write into the shared record, which the loop
// reads on every pass. Its "form" choice takes, besides the built-in form, a
// list of up to ten installed forms.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/method_table.h"
#include "core/module_base.h"
#include "core/thread.h"
#include "modules/pet_desktop/pet_args.h"
#include "modules/pet_desktop/mibo_import.h"
#include "modules/pet_desktop/pet_form.h"
#include "modules/pet_desktop/pet_loop.h"
#include "modules/pet_desktop/pet_shared.h"

namespace tw {

// What the pet takes from the rest of the program. The defaults are the real
// ones; tests put fakes in.
struct PetModuleDeps {
  std::function<std::shared_ptr<PetProbes>()> probes;
  std::function<std::shared_ptr<PetPort>(MainRunner)> port;
  std::function<void(std::string_view key)> count;
  std::function<uint64_t()> now_secs;
  // The seed of the pets' random choices, asked at every start.
  std::function<uint64_t()> seed;
  // Pet packages and the store: the installed forms as FormSummary JSON,
  // and the work of "store", "import" and "download" (their threads report
  // through events). Until packages are built in, the list is empty and the
  // requests do nothing.
  std::function<Json(const std::filesystem::path& forms_dir)> installed_forms;
  std::function<void(const ModuleContext& context, PackageTarget target, bool refresh)> store;
  std::function<void(const ModuleContext& context, PackageTarget target, std::string kind)> import;
  std::function<void(const ModuleContext& context, PackageTarget target, std::string id)> download;

  static PetModuleDeps real();
};

class PetModule : public ManifestModule {
 public:
  PetModule();
  // A module that looks for installed forms in `forms_dir` (tests).
  explicit PetModule(std::filesystem::path forms_dir, PetModuleDeps deps = PetModuleDeps::real());
  ~PetModule() override;

  Status start(const ModuleContext& context) override;
  void stop() override;
  void on_toggle(const std::string& id, bool value) override;
  void on_choice(const std::string& id, const std::string& value) override;
  bool accepts_choice(const std::string& id, const std::string& value) const override;
  Result<Json> call(const std::string& method, Json args) override;

  // The record the running pet shares with its thread; none while stopped.
  std::shared_ptr<PetShared> shared() const { return running_ ? running_->shared : nullptr; }

  // For the method table.
  bool running() const { return running_.has_value(); }

 private:
  static const MethodTable<PetModule> kMethods;

  struct RunningPet {
    ModuleContext context;  // id, sink and runner
    std::shared_ptr<PetShared> shared;
    // The thread "pet"; its sleeps end as soon as it is stopped.
    std::unique_ptr<Worker> worker;
  };

  Result<Json> nap(const NapArgs& args);
  Result<Json> wake();
  Result<Json> forms();
  Result<Json> store(const StoreArgs& args);
  Result<Json> import(const ImportArgs& args);
  Result<Json> reload();
  Result<Json> remove(const FormIdArgs& args);
  Result<Json> status();
  Result<Json> download(const FormIdArgs& args);
  Result<Json> set_focus(const FocusArgs& args);
  Result<Json> set_active(const ActiveArgs& args);
  Result<Json> set_alert(const AlertArgs& args);
  void emit_nap(const NapState& nap) const;
  // Writes into the running pet's record and wakes its thread to read it.
  template <class F>
  void change(F write) {
    if (!running_) return;
    write(*running_->shared);
    running_->shared->bell.ring();
  }

  std::filesystem::path forms_dir_;
  PetModuleDeps deps_;
  std::optional<RunningPet> running_;
};

}  // namespace tw
