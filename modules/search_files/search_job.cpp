#include "modules/search_files/search_job.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>

#include "modules/search_files/content_reading.h"
#include "platform/search/search_hit.h"
#include "platform/search/search_query.h"
#include "platform/search/search_tool.h"

namespace tw {

namespace {

using namespace std::chrono_literals;

// Waits until no other search's tool runs, or until this search is stopped.
// An older search was stopped before this one began, so the wait is short:
// its tool is killed within one stop check.
std::optional<std::unique_lock<std::timed_mutex>> take_tool_turn(SearchJob& job) {
  std::unique_lock turn(*job.state->tool_lock, std::defer_lock);
  while (!turn.try_lock_for(20ms)) {
    if (job.stop->load()) return std::nullopt;
  }
  if (job.stop->load()) return std::nullopt;
  return turn;
}

// A search of every disk that comes while the first index is being built
// does not wait for it: the tool, finding no usable index, walks every disk
// itself, and under load that answers many times sooner than the build, at
// its low priority, is done. The search waits only for the quick look at
// whether there is an index, and then tells the page once that it reads
// the disks itself ("indexing" {id}), if it is still the newest search.
// False when it was stopped meanwhile.
bool note_first_index(const SearchJob& job) {
  FirstIndex& first = *job.state->first_index;
  auto phase = first.phase();
  while (phase == FirstIndex::Phase::checking) {
    if (job.stop->load()) return false;
    phase = first.wait_past(phase, 50ms);
  }
  if (phase == FirstIndex::Phase::building) {
    std::lock_guard lock(job.state->search_lock);
    if (job.state->current == job.id) job.state->context.emit_json("indexing", Json{{"id", job.id}});
  }
  return !job.stop->load();
}

}  // namespace

std::optional<std::string> real_folder(const std::optional<std::string>& folder) {
  if (!folder) return folder;
  char* real = ::realpath(folder->c_str(), nullptr);
  if (!real) return folder;
  std::string out = real;
  std::free(real);
  return out;
}

void search_thread(SearchJob job) {
  // The names come from the tool at once; contents are read afterwards,
  // with the hits shown as they come.
  auto query = spotlight_query(job.query, false);
  Result<std::vector<std::string>> outcome = std::vector<std::string>{};
  if (query) {
    if (!job.root && !note_first_index(job)) return;
    auto turn = take_tool_turn(job);
    if (!turn) return;
    auto read = read_tool_paths(job.tool, job.root, *query, *job.stop);
    turn->unlock();
    if (read.ok()) {
      outcome = std::move(read->paths);
    } else {
      outcome = std::move(read).error();
    }
  }
  if (job.stop->load()) return;

  Json payload;
  std::vector<std::string> shown;
  bool reading = false;
  if (outcome.ok()) {
    auto& paths = outcome.value();
    bool more = paths.size() > kMaxHits;
    if (more) paths.resize(kMaxHits);
    std::vector<SearchHit> hits;
    hits.reserve(paths.size());
    const auto home = real_folder(job.home);
    for (const auto& p : paths) hits.push_back(SearchHit::from_path(p, home));
    reading = job.contents && query && !more;
    payload = Json{{"hits", hits_to_json(hits)}, {"id", job.id}, {"more", more}, {"reading", reading}};
    shown = std::move(paths);
  } else {
    payload = Json{{"error", outcome.error().to_json()}, {"id", job.id}, {"reading", false}};
  }

  // The check and the publication are one step under the search lock, so a
  // newer search cannot publish in between and see its hits replaced by
  // these older ones.
  SearchState& state = *job.state;
  {
    std::lock_guard lock(state.search_lock);
    if (state.current != job.id) return;
    {
      std::lock_guard shown_lock(state.shown_lock);
      state.shown = shown;
    }
    state.context.emit_json("results", std::move(payload));
  }
  if (reading) read_contents(job, std::move(shown));
}

}  // namespace tw
