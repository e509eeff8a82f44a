/*
 * Fills the table of services with the system's own functions, each wrapped in a small lambda. The
 * module calls through the table and so never names the platform directly for these tasks, which
 * lets tests swap single entries.
 */
#include "modules/disk_usage/disk_services.h"

#include "core/thread.h"
#include "modules/access/granted_folders.h"
#include "platform/basics/basics.h"
#include "platform/basics/platform_env.h"
#include "platform/dialogs/dialogs.h"
#include "platform/files/files.h"
#include "platform/quicklook/quick_look.h"

namespace tw {

DiskServices DiskServices::system() {
  DiskServices s;
  // The path is turned into a plain string, and a missing home folder stays an empty optional.
  s.home_dir = []() -> std::optional<std::string> {
    if (auto home = tw::home_dir()) return home->string();
    return std::nullopt;
  };
  // The same test as the Trash's, so the page offers no action that fails.
  s.facts.is_protected = [](std::string_view path) { return is_protected_where_it_is(path); };
  s.facts.vm_file_kind = [](std::string_view path) { return tw::vm_file_kind(path); };
  s.move_to_trash = [](const std::string& path) { return tw::move_to_trash(path); };
  s.open_path = [](const std::string& path) { return tw::open_path(path); };
  s.reveal_in_finder = [](const std::string& path) { return tw::reveal_in_finder(path); };
  s.preview = [](const std::string& path) { open_quick_look(path); };
  s.full_disk_access_granted = [] {
    // Made at the first question and kept for the life of the process; the permission itself is
    // asked again on each call, so a grant given meanwhile can be seen.
    static const std::shared_ptr<PlatformEnv> env = make_platform_env();
    return env->permission_status(Permission::full_disk_access) == PermissionStatus::Granted;
  };
  s.places = [] { return places_list(); };
  s.volume_space = [](const std::string& path) { return tw::volume_space(path); };
  s.pick_folder = [](FolderRequest request, FolderAnswer answer) {
    FolderDialogOptions options;
    // The dialog's options hold plain strings, so an absent start folder or message becomes an
    // empty one.
    options.start_folder = request.start_folder.value_or("");
    options.prompt = request.message.value_or("");
    pick_folder_on_main(system_dialogs(), options, std::move(answer));
  };
  s.load_granted_folders = [] { tw::load_granted_folders(); };
  s.is_folder_granted = [](std::string_view path) { return tw::is_folder_granted(path); };
  s.grant_folder = [](const std::string& path) { tw::grant_folder(path); };
  s.start_thread = [](std::string name, std::function<void()> body) { return spawn_named(std::move(name), std::move(body)); };
  return s;
}

}  // namespace tw
