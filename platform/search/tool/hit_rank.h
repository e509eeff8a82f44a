// The order of a search's hits, which the search job shows as it comes (the
// page sorts nothing): the user's own files first (users_files.h), then
// the rest. Within each group: a name equal to the query, then a name
// that starts with it, then a name in which each word of the query starts
// a word, then the other matches; newest first within each of those, and
// path byte order last, so that the same query over the same files gives
// the same hits in the same order every time. Names and words are compared
// folded (text_fold.h), as the matching does.
//
// The tool gathers every match into RankedHits, from any number of threads,
// and writes the first 301 of this order: the limit is applied only after
// the ranking. A match that can no longer reach the first ones is not kept,
// and modification times are read only for the candidates that can.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/search/tool/find_backend.h"
#include "platform/search/tool/find_match.h"
#include "platform/search/tool/users_files.h"

namespace tw::find {

// How a name matches the query, best first.
enum class NameMatch : uint8_t { exact = 0, starts = 1, word = 2, inside = 3 };

class HitRanker {
 public:
  // Places a hit in one of kBuckets, best first: the group (the user's own
  // files, then the rest) and within it the NameMatch.
  static constexpr unsigned kBuckets = 8;

  // `words`: the query's name words, folded; `own`: the user's own files
  // (users_files.h).
  HitRanker(std::vector<std::string> folded_words, UsersFiles own);
  static HitRanker for_query(const CompiledQuery& query, UsersFiles own);

  bool users_own(std::string_view path) const { return own_.holds(path); }
  // `name` as it is on disk (folded here).
  NameMatch name_match(std::string_view name) const;
  unsigned bucket(std::string_view path) const;

 private:
  std::vector<std::string> words_;
  std::string text_;  // the words joined by single blanks
  UsersFiles own_;
};

// The candidates of one bucket with their modification times: none for a
// path that is gone (it is left out). Called for the buckets in order, with
// no path twice, until enough hits are taken.
using ReadTimes = std::function<std::vector<std::optional<int64_t>>(const std::vector<std::string>& paths)>;

// The modification times (ns since 1970) as the disk has them now, read
// with statx without following a final link, in parallel on the work pool.
std::vector<std::optional<int64_t>> modification_times(const std::vector<std::string>& paths);

// Matches gathered from any threads at once. `keep` is how many of the best
// are wanted at most (with some to spare for paths that turn out gone): a
// bucket that `keep` matches in better buckets come before is dropped.
class RankedHits : public HitSink {
 public:
  RankedHits(const HitRanker& ranker, size_t keep);
  RankedHits(const RankedHits&) = delete;
  RankedHits& operator=(const RankedHits&) = delete;

  void hit(std::string_view path) override;
  // Whether a match was dropped for that reason: a result short of the
  // limit may then have left out matches it needs.
  bool dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // The first `limit` in order, each path once, without those gone. Call
  // once, after every hit() has returned.
  std::vector<std::string> take(size_t limit, const ReadTimes& times);

 private:
  void drop_beyond(unsigned bucket);

  const HitRanker& ranker_;
  const size_t keep_;
  struct Bucket {
    std::mutex lock;
    std::vector<std::string> paths;
    std::atomic<size_t> count{0};
  };
  std::array<Bucket, HitRanker::kBuckets> buckets_;
  // Buckets beyond this one are not kept.
  std::atomic<unsigned> last_kept_{HitRanker::kBuckets - 1};
  std::atomic<bool> dropped_{false};
};

// Orders `paths` (each once) as a search shows them and returns the first
// `limit`: a whole list at once, for tests and for callers that hold one.
std::vector<std::string> rank_hits(const std::vector<std::string>& paths, const HitRanker& ranker, size_t limit,
                                   const ReadTimes& times);

}  // namespace tw::find
