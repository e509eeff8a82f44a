// "search.files": file search by name and content through the search tool,
// limited to a place (all disks, the home folder, one disk, or a folder the
// user chose). It opens, reveals and previews only files that the newest
// published results listed. Searches run on threads of their own ("search")
// and report through the event "results"; the folder dialog reports through
// "folder_chosen", the preview panel through "preview_closed". The first
// start of the process has the tool build its name index when there is no
// usable one ("search-warm"): a search of every disk meanwhile walks the
// disks instead, and says so through "indexing". "places", which the Search
// tab asks as it opens, has the tool refresh an index older than a minute.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/method_table.h"
#include "core/module_base.h"
#include "modules/fast/fast_mode.h"
#include "modules/search_files/search_args.h"
#include "modules/search_files/search_services.h"
#include "modules/search_files/search_state.h"
#include "platform/disk/places.h"

namespace tw {

// The places of the places list that a search may be limited to: neither
// the home folder nor cloud folders.
std::vector<Place> search_places(const std::vector<Place>& places);

// {"name": last component (the whole path when none), "root": the path}.
Json chosen_folder_payload(const std::optional<std::string>& folder);

// What the dialog thread does with the user's answer.
void search_choose_folder_thread(const std::shared_ptr<SearchState>& state, const SearchServices& services,
                                 std::optional<std::string> picked);

class SearchModule : public ManifestModule {
 public:
  // The system's services.
  SearchModule();
  explicit SearchModule(SearchServices services);

  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;

  // The running state, for tests that look inside.
  std::shared_ptr<SearchState> state() const;

  // For the method table.
  bool running() const { return state() != nullptr; }
  FastModeEmitter fast_emitter() const;

 private:
  static const MethodTable<SearchModule> kMethods;

  Result<std::shared_ptr<SearchState>> ensure_running() const;
  Result<std::optional<std::string>> search_root(const std::optional<std::string>& scope) const;

  Result<Json> search(const SearchArgs& args);
  Result<Json> places();
  Result<Json> shown_action(std::string_view method, const ShownPathArgs& args);
  Result<Json> stop_reading();
  Result<Json> choose_folder(const ChooseFolderArgs& args);

  SearchServices services_;
  std::shared_ptr<std::timed_mutex> tool_lock_ = std::make_shared<std::timed_mutex>();
  std::shared_ptr<FirstIndex> first_index_ = std::make_shared<FirstIndex>();
  mutable std::mutex state_lock_;
  std::shared_ptr<SearchState> state_;
};

}  // namespace tw
