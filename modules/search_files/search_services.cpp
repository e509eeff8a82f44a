/*
 * Binds the entries of SearchServices to the platform functions behind them, so that the search
 * module reaches the system only through this struct. Most entries are thin lambdas that pass
 * their arguments on, while the index entries put together calls of the index and process code.
 * The tool's path is filled in before the two lambdas that copy it are made.
 */
#include "modules/search_files/search_services.h"

#include "core/thread.h"
#include "modules/access/granted_folders.h"
#include "platform/basics/basics.h"
#include "platform/dialogs/dialogs.h"
#include "platform/files/files.h"
#include "platform/quicklook/quick_look.h"
#include "platform/search/search_tool.h"
#include "platform/process/process.h"
#include "platform/search/tool/content_match.h"
#include "platform/search/tool/index_search.h"

namespace tw {

SearchServices SearchServices::system() {
  SearchServices s;
  s.home_dir = []() -> std::optional<std::string> {
    if (auto home = tw::home_dir()) return home->string();
    return std::nullopt;
  };
  s.places = [] { return places_list(); };
  s.open_path = [](const std::string& path) { return tw::open_path(path); };
  s.reveal_in_finder = [](const std::string& path) { return tw::reveal_in_finder(path); };
  s.preview = [](const std::string& path, const ModuleContext& context) { open_quick_look(path, context); };
  s.pick_folder = [](const std::string& title, const std::optional<std::string>& start,
                     std::function<void(std::optional<std::string>)> answer) {
    FolderDialogOptions options;
    options.prompt = title;
    options.start_folder = start.value_or("");
    pick_folder_on_main(system_dialogs(), options, std::move(answer));
  };
  s.load_granted_folders = [] { tw::load_granted_folders(); };
  s.grant_folder = [](const std::string& path) { tw::grant_folder(path); };
  s.start_thread = [](std::string name, std::function<void()> body) {
    return spawn_named(std::move(name), std::move(body));
  };
  s.tool = search_tool_program();
  s.index_missing = [] {
    auto path = find::name_index_path();
    if (!path) return false;
    // Only the verdict walk_and_rebuild counts as missing. Without a path there is nothing to
    // judge, and the answer is false.
    return find::judge_index(find::MappedIndex::open(*path), find::current_mounts(), std::nullopt) ==
           find::IndexUse::walk_and_rebuild;
  };
  // Captures a copy of the path, since the local `s` does not outlive system(). The run's result
  // is dropped, so a caller cannot tell a failed build from a finished one.
  s.build_index = [tool = s.tool] { (void)run_process({.program = tool, .args = {"-index"}}); };
  s.refresh_index = [tool = s.tool] { refresh_search_index(tool); };
  s.file_has_words = find::file_has_words;
  return s;
}

}  // namespace tw
