// One search of "search.files", on its own thread ("search"): the user's
// words become a name query for the search tool, the tool's first 300 paths
// become hits, and the search publishes them as the event "results" and as
// the shown list only if it is still the newest one. A content search then
// reads files (content_reading.h): its "results" say "reading" true, and its
// further hits come as "reading" events. A search of every disk that comes
// while the tool's first index is being built (FirstIndex) does not wait
// for it: the tool walks the disks, and the page is told so first with the
// event "indexing" {id}. A stopped or superseded search leaves no trace,
// and never leaves its tool running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/search_files/search_state.h"

namespace tw {

inline constexpr size_t kMaxHits = 300;

struct SearchJob {
  std::string query;
  bool contents = false;
  std::optional<std::string> root;
  std::optional<std::string> home;  // for the hits' folder text only
  StopFlag stop;
  std::shared_ptr<SearchState> state;
  uint64_t id = 0;
  std::string tool;  // the search tool's absolute path
  std::function<bool(const std::string&, const std::vector<std::string>&)> file_has_words;
};

void search_thread(SearchJob job);

// The folder with links resolved (as it is when that fails): the tool
// spells hits from where folders really are, so a home folder reached
// through a link (/home -> var/home) is shown as "~" by its real path.
std::optional<std::string> real_folder(const std::optional<std::string>& folder);

}  // namespace tw
