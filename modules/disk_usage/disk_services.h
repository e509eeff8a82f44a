// What "disk.usage" asks of the rest of the system: file actions, the preview
// panel, the folder dialog, places, permissions and granted folders. The
// module gets the system's own at construction; tests hand it fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "modules/disk_usage/node_payloads.h"
#include "platform/disk/places.h"

namespace tw {

// A folder dialog: where it starts and the text it shows (both optional).
struct FolderRequest {
  std::optional<std::string> start_folder;
  std::optional<std::string> message;
};
// Called with the picked folder, or none when the user cancelled, on a thread
// of the dialog's own once the user has answered.
using FolderAnswer = std::function<void(std::optional<std::string>)>;

struct DiskServices {
  std::function<std::optional<std::string>()> home_dir;
  PathFacts facts;  // is_protected_path, vm_file_kind
  // "error.disk.protected" {path} or "error.disk.trash_failed" {path, detail}.
  std::function<Status(const std::string&)> move_to_trash;
  // "error.search.open_failed" {path, detail}.
  std::function<Status(const std::string&)> open_path;
  // "error.disk.reveal_failed" {path, detail}.
  std::function<Status(const std::string&)> reveal_in_finder;
  // On the main thread: shows the system preview panel.
  std::function<void(const std::string&)> preview;
  std::function<bool()> full_disk_access_granted;
  std::function<std::vector<Place>()> places;
  std::function<std::optional<VolumeSpace>(const std::string&)> volume_space;
  // Runs on the main thread: opens the dialog and answers later.
  std::function<void(FolderRequest, FolderAnswer)> pick_folder;
  std::function<void()> load_granted_folders;
  std::function<bool(std::string_view)> is_folder_granted;
  std::function<void(const std::string&)> grant_folder;
  // Starts a named thread; the system's is spawn_named.
  std::function<Result<std::thread, std::string>(std::string, std::function<void()>)> start_thread;

  // The system's own services.
  static DiskServices system();
};

}  // namespace tw
