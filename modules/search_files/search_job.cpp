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
// waits for it, and tells the page once that it waits ("indexing" {id}), if
// it is still the newest search. False when it was stopped meanwhile.
bool wait_for_first_index(const SearchJob& job) {
  FirstIndex& first = *job.state->first_index;
  bool told = false;
  for (auto phase = first.phase(); phase != FirstIndex::Phase::done && phase != FirstIndex::Phase::not_begun;
       phase = first.wait_past(phase, 50ms)) {
    if (job.stop->load()) return false;
    if (phase == FirstIndex::Phase::building && !told) {
      told = true;
      std::lock_guard lock(job.state->search_lock);
      if (job.state->current == job.id) job.state->context.emit_json("indexing", Json{{"id", job.id}});
    }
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
    if (!job.root && !wait_for_first_index(job)) return;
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
