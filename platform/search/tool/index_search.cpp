#include "platform/search/tool/index_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <span>

#include <oneapi/tbb/parallel_for.h>

#include "core/pool/work_pool.h"
#include "platform/disk/dir_entries.h"
#include "platform/disk/disk_paths.h"
#include "platform/search/tool/find_backend.h"
#include "platform/search/tool/hit_rank.h"

namespace tw::find {

namespace {

constexpr FileTime kUnsureNs = 2'000'000'000;
constexpr int kFolderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// Whether the index holds a folder at `path`. Its folders are sorted by
// path, and each run's first one is spelt whole.
bool index_has_folder(const NameIndex& index, std::string_view path) {
  size_t lo = 0, hi = index.run_count();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (index.first_path(mid) <= path) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return false;
  bool found = false;
  index.for_each_folder(lo - 1, [&](const NameIndex::Folder& f) {
    found = f.path == path;
    return !found && f.path < path;
  });
  return found;
}

// Lists `path` from disk and walks on into the subfolders that the index
// does not hold there: new ones, and ones renamed or moved in (their own
// subfolders, unchanged, are in the index only at the old path, so the
// whole of such a subtree is walked, hidden folders too: the index has
// nothing to say about them). A subfolder unchanged since `since` (ns, by
// its ctime) is in the index; a changed one that the index holds is listed
// when the index reaches it, if it is one of the user's own. The listing
// goes on below a folder whose names the visitor leaves out. Stays on the
// folder's file system.
bool list_live(const NameIndex& index, const std::string& path, FileTime since, NameVisitor& visitor) {
  // Each folder with whether all of its subfolders are new to the index.
  std::vector<std::pair<std::string, bool>> stack{{path, false}};
  std::optional<dev_t> device;
  while (!stack.empty()) {
    auto [folder, all_new] = std::move(stack.back());
    stack.pop_back();
    int fd = ::open(folder.c_str(), kFolderFlags);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (device && st.st_dev != *device)) {
      ::close(fd);
      continue;
    }
    device = st.st_dev;
    const bool wanted = visitor.folder(folder);
    // Names are gathered first: a visitor may read files, and the listing
    // buffer is the thread's own.
    std::vector<std::pair<std::string, bool>> names;
    for_each_dir_entry(fd, [&](std::string_view name, unsigned char type) {
      bool dir = type == DT_DIR;
      if (type == DT_UNKNOWN) {
        struct stat e {};
        dir = ::fstatat(fd, name.data(), &e, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(e.st_mode);
      }
      names.emplace_back(std::string(name), dir);
      return true;
    });
    bool go_on = true;
    for (const auto& [name, dir] : names) {
      if (wanted && !visitor.name(folder, name, dir)) {
        go_on = false;
        break;
      }
      if (!dir) continue;
      std::string child = join_path(folder, name);
      if (all_new) {
        stack.emplace_back(std::move(child), true);
        continue;
      }
      struct stat sub {};
      if (::fstatat(fd, name.c_str(), &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode) &&
          file_time(sub.st_ctim.tv_sec, sub.st_ctim.tv_nsec) >= since && !index_has_folder(index, child)) {
        stack.emplace_back(std::move(child), true);
      }
    }
    ::close(fd);
    if (!go_on) return false;
  }
  return true;
}

}  // namespace

bool visit_index_run(const NameIndex& index, size_t run, const IndexScope& scope, NameVisitor& visitor) {
  const FileTime built_ns = file_time(index.built_at(), 0);
  bool go_on = true;
  index.for_each_folder(run, [&](const NameIndex::Folder& f) {
    if (scope.folder && !path_within(f.path, *scope.folder)) return true;
    if (scope.live.holds(f.path)) {
      struct stat st {};
      std::string path(f.path);
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
      // A folder changed in the clock tick the index was taken in may have
      // changed again unseen: it is listed too.
      if (mtime_ns(st) != f.mtime_ns || f.mtime_ns >= built_ns - kUnsureNs) {
        go_on = list_live(index, path, built_ns - kUnsureNs, visitor);
        return go_on;
      }
    }
    if (!visitor.folder(f.path)) return true;
    NameIndex::for_each_stored_name(f, [&](std::string_view folded, std::string_view name, bool is_dir, FileTime t) {
      go_on = visitor.stored_name(f.path, folded, name, is_dir, t);
      return go_on;
    });
    return go_on;
  });
  return go_on;
}

bool index_covers(const NameIndex& index, const std::vector<MountEntry>& mounts, std::string_view folder) {
  const MountEntry* holder = nullptr;
  for (const auto& m : mounts) {
    // The last of equal mount points is the one in use.
    if (path_within(folder, m.point) && (!holder || m.point.size() >= holder->point.size())) holder = &m;
  }
  if (!holder) return false;
  const auto& roots = index.roots();
  return std::find(roots.begin(), roots.end(), holder->point) != roots.end();
}

IndexUse judge_index(const MappedIndex& mapped, const std::vector<MountEntry>& mounts,
                     const std::optional<std::string>& folder) {
  const NameIndex* index = mapped.index();
  if (!index || !index_matches_plan(*index, plan_everywhere(mounts))) {
    return folder ? IndexUse::walk : IndexUse::walk_and_rebuild;
  }
  if (folder && !index_covers(*index, mounts, *folder)) return IndexUse::walk;
  return IndexUse::use;
}

namespace {

class MatchNames : public NameVisitor {
 public:
  // `indexed_may_match`: false when the run's stored names cannot match, so
  // that only what is listed from disk is looked at.
  MatchNames(const CompiledQuery& query, const UsersFiles& own, RankedHits& found, bool indexed_may_match)
      : query_(query), own_(own), found_(found), indexed_may_match_(indexed_may_match) {}
  bool folder(std::string_view path) override {
    // Once for all of the folder's names.
    if (indexed_may_match_) names_in_ = own_.names_in(path);
    return true;
  }
  bool name(std::string_view folder, std::string_view name, bool) override {
    if (query_.check_name(name, words_) != CompiledQuery::Verdict::match) return true;
    found_.hit(join_path(folder, name));
    // Read from the disk, its time is not known yet: it may stand anywhere.
    best_ = HitPlace{0, HitPlace::kAnyTime};
    return true;
  }
  bool stored_name(std::string_view folder, std::string_view folded, std::string_view name, bool,
                   FileTime mtime) override {
    if (!indexed_may_match_) return true;
    if (found_.out_of_reach(names_in_, folded)) {
      note(found_.beyond_kept());
      return true;
    }
    if (query_.check_folded(folded, words_) != CompiledQuery::Verdict::match || !clean_name(name)) return true;
    note(found_.hit(folder, names_in_, name, folded, mtime));
    return true;
  }
  // The best place that a match among the names visited can take.
  const HitPlace& best() const { return best_; }

 private:
  void note(const HitPlace& place) {
    if (place.before(best_)) best_ = place;
  }

  const CompiledQuery& query_;
  const UsersFiles& own_;
  RankedHits& found_;
  const bool indexed_may_match_;
  UsersFiles::NamesIn names_in_ = UsersFiles::NamesIn::none;
  std::vector<std::string> words_;
  HitPlace best_;
};

// Matches kept beyond the limit, for hits that turn out to be gone.
constexpr size_t kSpareHits = 64;
// A selective query reads few runs, and waking the pool costs more than
// they do: up to this many are read on the calling thread, more are
// spread over the pool.
constexpr size_t kRunsOnThisThread = 512;
// A run checked against the disk costs a system call per folder of the
// user's own in it. Up to this many (some thousands of folders) are still
// checked on the calling thread: the pool's threads would save less time
// than they cost to start in a process that lives for one query.
constexpr size_t kLiveRunsOnThisThread = 256;
// A search that must keep more than the spare keeps this many times more
// each time, reading first this many runs, then twice as many at a time.
constexpr size_t kWider = 4;
constexpr size_t kFirstBatch = 16;

struct RunToRead {
  size_t run;
  bool names_may_match;
  bool live;  // may hold a folder of the user's own
};

// Whether run `run` may hold a folder of the user's own: not when its
// first folder and the next run's lie in one hidden folder of the home
// folder, since the paths between two that begin alike begin alike too.
// Most of a home's folders are hidden ones (caches, settings, package
// trees), and they lie together.
bool may_hold_users_files(const NameIndex& index, size_t run, const UsersFiles& own) {
  if (run + 1 >= index.run_count()) return true;
  const std::string_view hidden = own.hidden_prefix(index.first_path(run));
  return hidden.empty() || !index.first_path(run + 1).starts_with(hidden);
}

// The runs of the scope's folder whose names may match, and those of its
// user's own files, for what changed on disk.
std::vector<RunToRead> runs_to_read(const NameIndex& index, const CompiledQuery& query, const IndexScope& scope) {
  const auto in_scope =
      scope.folder ? index.runs_within(*scope.folder) : std::pair<size_t, size_t>{0, index.run_count()};
  const auto& home = scope.live.home();
  auto live = home ? index.runs_within(*home) : std::pair<size_t, size_t>{0, 0};
  live.first = std::max(live.first, in_scope.first);
  live.second = std::min(live.second, in_scope.second);
  const std::vector<size_t> may_match = index.runs_holding(query.name_words());
  std::vector<RunToRead> runs;
  size_t next_live = live.first;
  auto add_live_before = [&](size_t run) {
    for (; next_live < std::min(run, live.second); ++next_live) {
      const bool names_may_match = std::binary_search(may_match.begin(), may_match.end(), next_live);
      const bool users = may_hold_users_files(index, next_live, scope.live);
      if (names_may_match || users) runs.push_back({next_live, names_may_match, users});
    }
  };
  for (size_t run : may_match) {
    if (run < in_scope.first || run >= in_scope.second) continue;
    add_live_before(run);
    if (run < live.first || run >= live.second) runs.push_back({run, true, false});
  }
  add_live_before(in_scope.second);
  return runs;
}

// Reads the runs picked (indices into `runs`) into `ranked`, side by side
// when there are many. `best` gets the best place each run's matches can
// take; once `best_known`, a run none of whose matches could still be kept
// is passed over instead.
void read_runs(const NameIndex& index, const std::vector<RunToRead>& runs, std::span<const size_t> picked,
               const CompiledQuery& query, const IndexScope& scope, RankedHits& ranked, std::vector<HitPlace>& best,
               bool best_known) {
  auto read = [&](size_t k) {
    const size_t i = picked[k];
    if (best_known && !ranked.within_reach(best[i])) return;
    MatchNames match(query, scope.live, ranked, runs[i].names_may_match);
    visit_index_run(index, runs[i].run, scope, match);
    if (!best_known) best[i] = match.best();
  };
  const auto live = std::count_if(picked.begin(), picked.end(), [&](size_t i) { return runs[i].live; });
  if (picked.size() <= kRunsOnThisThread && static_cast<size_t>(live) <= kLiveRunsOnThisThread) {
    for (size_t k = 0; k < picked.size(); ++k) read(k);
  } else {
    WorkPool::shared().run([&] { tbb::parallel_for(size_t{0}, picked.size(), read); });
  }
}

}  // namespace

std::vector<std::string> search_name_index(const NameIndex& index, const CompiledQuery& query,
                                           const IndexScope& scope, size_t limit) {
  // Every run that may hold a hit is read to the end: the first hits are
  // the best ones of all, not whichever were found first.
  const std::vector<RunToRead> runs = runs_to_read(index, query, scope);
  const HitRanker ranker = HitRanker::for_query(query, scope.live);
  std::vector<size_t> order(runs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Where each run's matches stand at best, known once every run was read.
  std::vector<HitPlace> best(runs.size());
  bool best_known = false;
  for (size_t keep = limit + kSpareHits;;) {
    RankedHits ranked(ranker, keep);
    if (!best_known) {
      read_runs(index, runs, order, query, scope, ranked, best, false);
    } else {
      for (size_t next = 0, batch = kFirstBatch; next < order.size() && ranked.within_reach(best[order[next]]);
           batch *= 2) {
        const size_t end = std::min(order.size(), next + batch);
        read_runs(index, runs, std::span<const size_t>(order).subspan(next, end - next), query, scope, ranked,
                  best, true);
        next = end;
      }
    }
    // The index may be a minute old: what is gone is not reported.
    auto hits = ranked.take(limit, modification_times);
    if (hits.size() == limit || !ranked.dropped()) return hits;
    // More than the spare were gone: the matches are gathered again keeping
    // more, from the runs in the order of the best place their matches can
    // take, and only until the next run could add nothing that would be
    // kept. A broad query's newest matches lie in few runs.
    if (!best_known) {
      std::erase_if(order, [&](size_t i) { return best[i].bucket == HitRanker::kBuckets; });
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return best[a].before(best[b]); });
      best_known = true;
    }
    keep = keep > std::numeric_limits<size_t>::max() / kWider ? std::numeric_limits<size_t>::max() : keep * kWider;
  }
}

}  // namespace tw::find
