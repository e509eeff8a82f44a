/*
 * Lets the user pick a package and installs it on a worker thread. The worker blocks on a pending
 * pick, the dialog's callback completes it, and the outcome leaves as an event through the
 * context.
 */
#include "modules/pet_desktop/mibo_import.h"

#include "core/thread.h"
#include "modules/pet_desktop/mibo_package.h"

namespace tw {

ImportStarter import_thread_starter() {
  return [](std::function<void()> body) -> Result<void, std::string> {
    auto thread = spawn_named("mibo-import", std::move(body));
    if (!thread.ok()) return Err{thread.error()};
    // It ends by itself once the dialog has answered and the install is done.
    thread->detach();
    return {};
  };
}

// On failure neither the counter nor the flag is touched. The flag is set only once the form is in
// place, so whoever sees it finds the new files.
Result<Json> import_package_file(const PackageTarget& target, const std::filesystem::path& file) {
  auto installed = open_package_file(target.forms_dir, file);
  if (!installed.ok()) return std::move(installed).error();
  if (target.count) target.count("pet.imported");
  if (target.reload) target.reload->store(true);
  return form_summary_json(*installed);
}

void pick_package_dialog(Dialogs& dialogs, const ModuleContext& context, PackageTarget target, std::string kind,
                         const ImportStarter& start) {
  auto [pending, completer] = make_pending<FilePick>();
  // std::function needs a copyable callable; the shared box provides that whatever Pending itself
  // allows. The context is captured by copy because the thread can outlive this call.
  auto pending_box = std::make_shared<Pending<FilePick>>(std::move(pending));
  auto started = start([pending_box, context, target = std::move(target)]() mutable {
    FilePick picked = block_on(std::move(*pending_box));
    if (!picked) {
      context.emit_json("import_cancelled", Json::object());
      return;
    }
    auto imported = import_package_file(target, *picked);
    if (!imported.ok()) {
      context.emit_json("import_failed", Json{{"error", imported.error().to_json()}});
      return;
    }
    context.emit_json("imported", Json{{"mibo", std::move(imported).value()}});
  });
  // The thread starts before the dialog opens, so a failure here leaves no dialog whose answer
  // nobody awaits.
  if (!started.ok()) {
    context.emit_json("import_failed",
                      Json{{"error", Message("error.pet.thread").with("detail", started.error()).to_json()}});
    return;
  }
  FileDialogOptions options;
  options.filter_name = std::move(kind);
  options.patterns = {std::string(kPackagePattern)};
  auto shared = std::make_shared<Completer<FilePick>>(std::move(completer));
  dialogs.pick_file(options, [shared](std::optional<std::string> answer) { shared->complete(std::move(answer)); });
}

}  // namespace tw
