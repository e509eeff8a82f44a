#include "platform/search/tool/hit_rank.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <oneapi/tbb/parallel_for.h>

#include "core/pool/work_pool.h"
#include "platform/search/tool/text_fold.h"

namespace tw::find {

namespace {

std::string_view last_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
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
  if (text_.empty()) return NameMatch::inside;
  if (folded == text_) return NameMatch::exact;
  if (folded.compare(0, text_.size(), text_) == 0) return NameMatch::starts;
  bool every_word = std::all_of(words_.begin(), words_.end(),
                                [&](const std::string& w) { return has_word_prefix(folded, w, 0); });
  return every_word ? NameMatch::word : NameMatch::inside;
}

unsigned HitRanker::bucket(std::string_view path) const {
  unsigned group = users_own(path) ? 0 : 1;
  return group * 4 + static_cast<unsigned>(name_match(last_name(path)));
}

std::vector<std::optional<int64_t>> modification_times(const std::vector<std::string>& paths) {
  std::vector<std::optional<int64_t>> times(paths.size());
  auto read = [&](size_t i) {
    struct statx sx {};
    if (::statx(AT_FDCWD, paths[i].c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MTIME, &sx) == 0) {
      times[i] = static_cast<int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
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
  const unsigned b = ranker_.bucket(path);
  if (b > last_kept_.load(std::memory_order_relaxed)) {
    dropped_.store(true, std::memory_order_relaxed);
    return;
  }
  {
    std::lock_guard lock(buckets_[b].lock);
    buckets_[b].paths.emplace_back(path);
  }
  buckets_[b].count.fetch_add(1, std::memory_order_relaxed);
  // Once `keep` stand in this bucket and better ones, the worse buckets
  // can no longer reach the first ones.
  size_t before = 0;
  for (unsigned i = 0; i <= b; ++i) before += buckets_[i].count.load(std::memory_order_relaxed);
  if (before >= keep_ && b < last_kept_.load(std::memory_order_relaxed)) drop_beyond(b);
}

void RankedHits::drop_beyond(unsigned bucket) {
  unsigned was = last_kept_.load(std::memory_order_relaxed);
  while (bucket < was && !last_kept_.compare_exchange_weak(was, bucket, std::memory_order_relaxed)) {
  }
  if (bucket >= was) return;
  dropped_.store(true, std::memory_order_relaxed);
  for (unsigned i = bucket + 1; i <= was; ++i) {
    std::lock_guard lock(buckets_[i].lock);
    std::vector<std::string>().swap(buckets_[i].paths);
  }
}

std::vector<std::string> RankedHits::take(size_t limit, const ReadTimes& times) {
  std::vector<std::string> out;
  const unsigned last = last_kept_.load(std::memory_order_relaxed);
  for (unsigned b = 0; b <= last && out.size() < limit; ++b) {
    std::vector<std::string> paths = std::move(buckets_[b].paths);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (paths.empty()) continue;
    const auto mtimes = times(paths);
    std::vector<size_t> order;
    order.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      if (i < mtimes.size() && mtimes[i]) order.push_back(i);
    }
    // Newest first; the paths are sorted already, so equal times keep
    // their byte order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) { return *mtimes[a] > *mtimes[c]; });
    for (size_t i : order) {
      if (out.size() >= limit) break;
      out.push_back(std::move(paths[i]));
    }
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
