// Installing a package the user picks in a file dialog. The dialog lives on
// the main thread; a thread of its own waits for the answer and installs, so
// neither the main loop nor the module's caller waits on the disk.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/module.h"
#include "core/result.h"
#include "platform/dialogs/dialogs.h"

namespace tw {

// Where installed packages go and whom they concern: the forms folder, the
// pet's reload flag (set after each install) and the usage counter.
struct PackageTarget {
  std::filesystem::path forms_dir;
  std::shared_ptr<std::atomic<bool>> reload;
  std::function<void(std::string_view key)> count;
};

// Starts a detached thread running `body`, or says why it could not.
using ImportStarter = std::function<Result<void, std::string>(std::function<void()> body)>;
ImportStarter import_thread_starter();

// The dialog's filter: "mibo" in any letter case (GTK patterns are
// case-sensitive).
inline constexpr std::string_view kPackagePattern = "*.[mM][iI][bB][oO]";

// On the main thread: opens the dialog (one file, one filter labelled
// `kind`) and hands the wait to a new thread, which emits "imported",
// "import_cancelled" or "import_failed" through `context`. When no thread can
// start, no dialog is shown and "import_failed" carries "error.pet.thread".
void pick_package_dialog(Dialogs& dialogs, const ModuleContext& context, PackageTarget target, std::string kind,
                         const ImportStarter& start = import_thread_starter());

// Installs one picked or opened file and reports it as the import does:
// counts "pet.imported" and sets the reload flag on success.
Result<Json> import_package_file(const PackageTarget& target, const std::filesystem::path& file);

}  // namespace tw
