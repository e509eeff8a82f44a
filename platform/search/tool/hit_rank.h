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
//
// A match found in the name index comes with the time the index holds for
// it, and is ranked by that time, so that a broad query makes no system
// call for each of its matches: a file changed since the index was taken
// ranks as the index saw it until the next one (a query that finds the
// index over a minute old starts it), as a new file is found only then.
// The user's own files are the exception: they are checked against the
// disk at each query (index_search.h), and their times are read there too,
// so that a file just saved ranks as new at once. Only the matches written
// are checked to be still there.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/search/tool/file_time.h"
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

  const UsersFiles& own() const { return own_; }
  bool users_own(std::string_view path) const { return own_.holds(path); }
  // `name` as it is on disk (folded here).
  NameMatch name_match(std::string_view name) const;
  // A match worse than `worst` is not looked for: it is told as `inside`.
  NameMatch folded_match(std::string_view folded_name, NameMatch worst = NameMatch::inside) const;
  // A bucket past `worst` may be told as any bucket past it.
  unsigned bucket(std::string_view path, unsigned worst = kBuckets - 1) const;
  // The bucket of the path of `name` in a folder (what own().names_in()
  // says of it), its folded form given.
  unsigned bucket(UsersFiles::NamesIn folder, std::string_view name, std::string_view folded_name,
                  unsigned worst = kBuckets - 1) const;
  // Whether a bucket holds the user's own files.
  static bool users_own_bucket(unsigned bucket) { return bucket < kBuckets / 2; }

 private:
  unsigned place(bool users_own, std::string_view folded_name, unsigned worst) const;

  std::vector<std::string> words_;
  std::string text_;  // the words joined by single blanks
  UsersFiles own_;
};

// The candidates of one bucket with their modification times: none for a
// path that is gone (it is left out). Called for the buckets in order, with
// no path twice, until enough hits are taken.
using ReadTimes = std::function<std::vector<std::optional<FileTime>>(const std::vector<std::string>& paths)>;

// The modification times as the disk has them now, read with statx
// without following a final link, in parallel on the work pool.
std::vector<std::optional<FileTime>> modification_times(const std::vector<std::string>& paths);

// The best place in the order that a match can take, or any of a number
// of them: its bucket, then its time, newest first (any time: the newest
// there is). A reader that notes it for each part of the index it read can
// tell later, without reading that part again, whether anything in it could
// still be kept.
struct HitPlace {
  static constexpr FileTime kAnyTime = static_cast<FileTime>(~FileTimeBits{0} >> 1);  // the latest there is
  unsigned bucket = HitRanker::kBuckets;  // none: nothing matched
  FileTime mtime = kAnyTime;

  // Anywhere past the bucket `last`: that of a match dropped for its bucket.
  static HitPlace past(unsigned last) { return {last + 1, kAnyTime}; }

  bool before(const HitPlace& other) const {
    return bucket != other.bucket ? bucket < other.bucket : mtime > other.mtime;
  }
};

// Matches gathered from any threads at once. `keep` is how many of the best
// are wanted at most (with some to spare for paths that turn out gone): a
// bucket that `keep` matches in better buckets come before is dropped, and
// so is a match with a time from the index once `keep` newer ones stand in
// its bucket.
class RankedHits : public HitSink {
 public:
  RankedHits(const HitRanker& ranker, size_t keep);
  RankedHits(const RankedHits&) = delete;
  RankedHits& operator=(const RankedHits&) = delete;

  // A match whose time is read from the disk when it is needed.
  void hit(std::string_view path) override;
  // A match from the name index: `name` in `folder`, the name's folded form
  // and the modification time the index holds for it. Its path is spelt
  // only when it is kept. Returns the best place it can take, kept or not.
  HitPlace hit(std::string_view folder, std::string_view name, std::string_view folded_name, FileTime indexed_mtime);
  // The same, with what the ranker's own().names_in() says of `folder`, for
  // a caller that hands in many names of one folder.
  HitPlace hit(std::string_view folder, UsersFiles::NamesIn names_in, std::string_view name,
               std::string_view folded_name, FileTime indexed_mtime);
  // Whether no match of a name in a folder that holds none of the user's
  // own files could be kept now: once only names that begin with the query
  // can reach the first hits, which is soon so for a broad query, a name
  // that begins otherwise is told by a byte or two, before it is matched.
  // Says nothing of whether it matches.
  bool out_of_reach(UsersFiles::NamesIn names_in, std::string_view folded_name) const {
    // Until then, and for the user's own files, telling it would take a
    // search for words in the name: that is left to the match.
    const unsigned last = last_kept_.load(std::memory_order_relaxed);
    return names_in == UsersFiles::NamesIn::none &&
           last < HitRanker::kBuckets / 2 + static_cast<unsigned>(NameMatch::word) &&
           starts_out_of_reach(last, folded_name);
  }
  // The best place of a name that out_of_reach() told.
  HitPlace beyond_kept() const { return HitPlace::past(last_kept_.load(std::memory_order_relaxed)); }
  // Whether a match at `place` could still be kept. Asked while no hit()
  // runs, a place out of reach leaves every later place out of reach too.
  bool within_reach(const HitPlace& place) const {
    return place.bucket < HitRanker::kBuckets && reachable(place.bucket, place.mtime, true);
  }
  // Whether a match was dropped for those reasons: a result short of the
  // limit may then have left out matches it needs.
  bool dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // The first `limit` in order, each path once, without those gone: `times`
  // reads the times of the matches that came without one, and tells of the
  // others whether they are still there. Short of `limit` when more were gone
  // than the spare, or when that many were not there to be found (dropped()
  // tells the two apart). Call once, after every hit() has returned.
  std::vector<std::string> take(size_t limit, const ReadTimes& times);

 private:
  struct Candidate {
    std::string path;
    FileTime mtime = 0;
    bool indexed = false;  // `mtime` is the index's, not yet read from the disk
  };
  // Whether a match can still reach the first ones; wanted() notes it when not.
  bool reachable(unsigned bucket, FileTime mtime, bool indexed) const;
  bool wanted(unsigned bucket, FileTime mtime, bool indexed);
  void add(unsigned bucket, std::string path, FileTime mtime, bool indexed);
  void drop_beyond(unsigned bucket);
  bool starts_out_of_reach(unsigned last, std::string_view folded_name) const;

  const HitRanker& ranker_;
  const size_t keep_;
  struct Bucket {
    std::mutex lock;
    std::vector<Candidate> items;
    size_t indexed = 0;  // of the items, those with the index's time
    std::atomic<size_t> count{0};
    // Once thinned to the `keep` newest from the index, the bucket holds
    // every match down to the oldest one it kept (by time, then path) and
    // only some after it: a match older than that cannot reach the first.
    bool thinned = false;
    FileTime oldest_kept_time = 0;
    std::string oldest_kept_path;
    // Its time narrowed to 64 bits, read without the lock: a match whose
    // time narrows below it is older.
    std::atomic<int64_t> oldest_kept{std::numeric_limits<int64_t>::min()};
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
