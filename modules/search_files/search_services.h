// What "search.files" asks of the rest of the system: places, the home
// folder, file actions, the preview panel, the folder dialog, granted
// folders, threads and the search tool. The module gets the system's own at
// construction; tests hand it fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/module.h"
#include "core/result.h"
#include "platform/disk/places.h"

namespace tw {

struct SearchServices {
  std::function<std::optional<std::string>()> home_dir;
  std::function<std::vector<Place>()> places;
  // "error.search.open_failed" {path, detail}.
  std::function<Status(const std::string&)> open_path;
  // "error.disk.reveal_failed" {path, detail}.
  std::function<Status(const std::string&)> reveal_in_finder;
  // On the main thread: shows the system preview panel and emits
  // "preview_closed" through the context when it closes.
  std::function<void(const std::string&, const ModuleContext&)> preview;
  // On the main thread: opens a folder dialog with this title (none when
  // empty) in this folder, and answers later, on a thread of its own, with
  // the folder or none.
  std::function<void(const std::string& title, const std::optional<std::string>& start,
                     std::function<void(std::optional<std::string>)>)>
      pick_folder;
  std::function<void()> load_granted_folders;
  std::function<void(const std::string&)> grant_folder;
  // Starts a named thread; the system's is spawn_named.
  std::function<Result<std::thread, std::string>(std::string, std::function<void()>)> start_thread;
  // The search tool's absolute path.
  std::string tool;
  // Whether the search tool lacks a usable name index of every disk (none,
  // damaged, or made for other disks).
  std::function<bool()> index_missing;
  // Builds that index at low priority and returns when it is written.
  std::function<void()> build_index;
  // Has the tool rebuild its index in the background when it is older
  // than a minute, and returns at once.
  std::function<void()> refresh_index;
  // Whether a file's text holds all the (folded) words: the content
  // matcher's reader. Tests hold a reading up here.
  std::function<bool(const std::string&, const std::vector<std::string>&)> file_has_words;

  static SearchServices system();
};

}  // namespace tw
