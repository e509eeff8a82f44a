#include "platform/search/tool/hit_rank.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <oneapi/tbb/parallel_for.h>

#include "core/pool/work_pool.h"
#include "platform/disk/disk_paths.h"
#include "platform/search/tool/text_fold.h"

namespace tw::find {

namespace {

std::string_view last_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Newest first, then by path.
bool newer(FileTime a_mtime, const std::string& a_path, FileTime b_mtime, const std::string& b_path) {
  return a_mtime != b_mtime ? a_mtime > b_mtime : a_path < b_path;
}

// A time in 64 bits, exact from 1677 to 2262 and the nearest end beyond:
// of two times, the one that narrows to less is the older.
int64_t narrowed(FileTime t) {
  constexpr FileTime lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(t < lowest ? lowest : t > highest ? highest : t);
}

}  // namespace

HitRanker::HitRanker(std::vector<std::string> folded_words, UsersFiles own)
    : words_(std::move(folded_words)), own_(std::move(own)) {
  for (const auto& w : words_) {
    if (!text_.empty()) text_.push_back(' ');
    text_ += w;
  }
}

HitRanker HitRanker::for_query(const CompiledQuery& query, UsersFiles own) {
  const auto words = query.name_words();
  return HitRanker(std::vector<std::string>(words.begin(), words.end()), std::move(own));
}

NameMatch HitRanker::name_match(std::string_view name) const {
  thread_local std::string folded;
  fold_text(name, folded);
  return folded_match(folded);
}

NameMatch HitRanker::folded_match(std::string_view folded, NameMatch worst) const {
  if (text_.empty()) return NameMatch::inside;
  // Most names of a broad query begin otherwise: told by the first byte.
  if (!folded.empty() && folded[0] == text_[0] && folded.starts_with(text_)) {
    return folded.size() == text_.size() ? NameMatch::exact : NameMatch::starts;
  }
  if (worst < NameMatch::word) return NameMatch::inside;
  bool every_word =
      std::all_of(words_.begin(), words_.end(), [&](const std::string& w) { return has_word_prefix(folded, w, 0); });
  return every_word ? NameMatch::word : NameMatch::inside;
}

unsigned HitRanker::place(bool users_own, std::string_view folded_name, unsigned worst) const {
  const unsigned group = users_own ? 0 : kBuckets / 2;
  if (group > worst) return group;
  const auto within = static_cast<NameMatch>(std::min(worst - group, kBuckets / 2 - 1));
  return group + static_cast<unsigned>(folded_match(folded_name, within));
}

unsigned HitRanker::bucket(std::string_view path, unsigned worst) const {
  thread_local std::string folded;
  fold_text(last_name(path), folded);
  return place(users_own(path), folded, worst);
}

unsigned HitRanker::bucket(UsersFiles::NamesIn folder, std::string_view name, std::string_view folded_name,
                           unsigned worst) const {
  return place(own_.holds(folder, name), folded_name, worst);
}

std::vector<std::optional<FileTime>> modification_times(const std::vector<std::string>& paths) {
  std::vector<std::optional<FileTime>> times(paths.size());
  auto read = [&](size_t i) {
    struct statx sx {};
    if (::statx(AT_FDCWD, paths[i].c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MTIME, &sx) == 0) {
      times[i] = file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    }
  };
  // A handful is read at once; many side by side.
  if (paths.size() < 64) {
    for (size_t i = 0; i < paths.size(); ++i) read(i);
    return times;
  }
  WorkPool::shared().run([&] { tbb::parallel_for(size_t{0}, paths.size(), read); });
  return times;
}

RankedHits::RankedHits(const HitRanker& ranker, size_t keep) : ranker_(ranker), keep_(keep) {}

void RankedHits::hit(std::string_view path) {
  const unsigned b = ranker_.bucket(path, last_kept_.load(std::memory_order_relaxed));
  if (wanted(b, 0, false)) add(b, std::string(path), 0, false);
}

HitPlace RankedHits::hit(std::string_view folder, std::string_view name, std::string_view folded_name,
                         FileTime indexed_mtime) {
  return hit(folder, ranker_.own().names_in(folder), name, folded_name, indexed_mtime);
}

HitPlace RankedHits::hit(std::string_view folder, UsersFiles::NamesIn names_in, std::string_view name,
                         std::string_view folded_name, FileTime indexed_mtime) {
  const unsigned last = last_kept_.load(std::memory_order_relaxed);
  const unsigned b = ranker_.bucket(names_in, name, folded_name, last);
  // The user's own files rank by their times on disk now.
  const bool indexed = !HitRanker::users_own_bucket(b);
  if (wanted(b, indexed_mtime, indexed)) add(b, join_path(folder, name), indexed_mtime, indexed);
  // A bucket told past `last` may be any past it.
  if (b > last) return HitPlace::past(last);
  return {b, indexed ? indexed_mtime : HitPlace::kAnyTime};
}

bool RankedHits::starts_out_of_reach(unsigned last, std::string_view folded_name) const {
  // The bucket hit() would find for a name of the rest, with at most the
  // names that begin with the query still wanted there.
  constexpr unsigned rest = HitRanker::kBuckets / 2;
  if (last < rest) return true;
  return rest + static_cast<unsigned>(ranker_.folded_match(folded_name, NameMatch::starts)) > last;
}

bool RankedHits::reachable(unsigned b, FileTime mtime, bool indexed) const {
  return b <= last_kept_.load(std::memory_order_relaxed) &&
         !(indexed && narrowed(mtime) < buckets_[b].oldest_kept.load(std::memory_order_relaxed));
}

bool RankedHits::wanted(unsigned b, FileTime mtime, bool indexed) {
  if (!reachable(b, mtime, indexed)) {
    // Written once: most matches of a broad query come here, from every
    // thread at once.
    if (!dropped_.load(std::memory_order_relaxed)) dropped_.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void RankedHits::add(unsigned b, std::string path, FileTime mtime, bool indexed) {
  Bucket& bucket = buckets_[b];
  {
    std::lock_guard lock(bucket.lock);
    bucket.items.push_back(Candidate{std::move(path), mtime, indexed});
    // Twice `keep` from the index: thinned to the `keep` newest, so that a
    // broad query holds few of its matches at any time.
    if (indexed && ++bucket.indexed > keep_ && keep_ > 0 && bucket.indexed - keep_ > keep_) {
      auto& items = bucket.items;
      const auto first = std::partition(items.begin(), items.end(), [](const Candidate& c) { return !c.indexed; });
      const auto last = first + static_cast<std::ptrdiff_t>(keep_) - 1;
      std::nth_element(first, last, items.end(),
                       [](const Candidate& a, const Candidate& c) { return newer(a.mtime, a.path, c.mtime, c.path); });
      bucket.oldest_kept_time = last->mtime;
      bucket.oldest_kept_path = last->path;
      bucket.oldest_kept.store(narrowed(last->mtime), std::memory_order_relaxed);
      items.erase(last + 1, items.end());
      bucket.indexed = keep_;
      bucket.thinned = true;
      dropped_.store(true, std::memory_order_relaxed);
    }
  }
  bucket.count.fetch_add(1, std::memory_order_relaxed);
  // Once `keep` stand in this bucket and better ones, the worse buckets
  // can no longer reach the first ones.
  size_t before = 0;
  for (unsigned i = 0; i <= b; ++i) before += buckets_[i].count.load(std::memory_order_relaxed);
  if (before >= keep_ && b < last_kept_.load(std::memory_order_relaxed)) drop_beyond(b);
}

void RankedHits::drop_beyond(unsigned bucket) {
  unsigned was = last_kept_.load(std::memory_order_relaxed);
  while (bucket < was && !last_kept_.compare_exchange_weak(was, bucket, std::memory_order_relaxed)) {}
  if (bucket >= was) return;
  dropped_.store(true, std::memory_order_relaxed);
  for (unsigned i = bucket + 1; i <= was; ++i) {
    std::lock_guard lock(buckets_[i].lock);
    std::vector<Candidate>().swap(buckets_[i].items);
  }
}

std::vector<std::string> RankedHits::take(size_t limit, const ReadTimes& times) {
  std::vector<std::string> out;
  const unsigned last = last_kept_.load(std::memory_order_relaxed);
  for (unsigned b = 0; b <= last && out.size() < limit; ++b) {
    std::vector<Candidate> items = std::move(buckets_[b].items);
    // Each path once: a time to be read from the disk wins over the index's.
    std::sort(items.begin(), items.end(), [](const Candidate& a, const Candidate& c) {
      const int order = a.path.compare(c.path);
      return order != 0 ? order < 0 : a.indexed < c.indexed;
    });
    items.erase(std::unique(items.begin(), items.end(),
                            [](const Candidate& a, const Candidate& c) { return a.path == c.path; }),
                items.end());
    if (items.empty()) continue;

    std::vector<size_t> unread;
    std::vector<std::string> paths;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].indexed) continue;
      unread.push_back(i);
      paths.push_back(std::move(items[i].path));
    }
    if (!unread.empty()) {
      const auto mtimes = times(paths);
      std::vector<bool> gone(items.size(), false);
      for (size_t k = 0; k < unread.size(); ++k) {
        Candidate& c = items[unread[k]];
        c.path = std::move(paths[k]);
        if (k < mtimes.size() && mtimes[k]) {
          c.mtime = *mtimes[k];
        } else {
          gone[unread[k]] = true;
        }
      }
      size_t kept = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        if (gone[i]) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
      }
      items.resize(kept);
    }
    std::sort(items.begin(), items.end(),
              [](const Candidate& a, const Candidate& c) { return newer(a.mtime, a.path, c.mtime, c.path); });
    const Bucket& bucket = buckets_[b];
    size_t whole = items.size();
    if (bucket.thinned) {
      const auto kept_whole = [&](const Candidate& c) {
        return !newer(bucket.oldest_kept_time, bucket.oldest_kept_path, c.mtime, c.path);
      };
      whole = static_cast<size_t>(std::partition_point(items.begin(), items.end(), kept_whole) - items.begin());
    }

    // In order, as many as are still wanted at a time: those with the
    // index's time are written only when still there.
    for (size_t next = 0; next < whole && out.size() < limit;) {
      const size_t end = std::min(whole, next + (limit - out.size()));
      std::vector<std::string> check;
      for (size_t i = next; i < end; ++i) {
        if (items[i].indexed) check.push_back(items[i].path);
      }
      const auto there = check.empty() ? std::vector<std::optional<FileTime>>{} : times(check);
      for (size_t i = next, k = 0; i < end; ++i) {
        if (items[i].indexed) {
          const bool still_there = k < there.size() && there[k];
          ++k;
          if (!still_there) continue;
        }
        out.push_back(std::move(items[i].path));
      }
      next = end;
    }
    // A thinned bucket left out matches older than those it kept: with more
    // of those gone than the spare, the ones left out may be wanted here.
    if (bucket.thinned && out.size() < limit) break;
  }
  return out;
}

std::vector<std::string> rank_hits(const std::vector<std::string>& paths, const HitRanker& ranker, size_t limit,
                                   const ReadTimes& times) {
  RankedHits ranked(ranker, std::numeric_limits<size_t>::max());
  for (const auto& p : paths) ranked.hit(p);
  return ranked.take(limit, times);
}

}  // namespace tw::find
