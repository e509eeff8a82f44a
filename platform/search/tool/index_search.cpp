#include "platform/search/tool/index_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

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
    return true;
  }
  bool stored_name(std::string_view folder, std::string_view folded, std::string_view name, bool,
                   FileTime mtime) override {
    if (!indexed_may_match_ || found_.out_of_reach(names_in_, folded) ||
        query_.check_folded(folded, words_) != CompiledQuery::Verdict::match || !clean_name(name)) {
      return true;
    }
    found_.hit(folder, names_in_, name, folded, mtime);
    return true;
  }

 private:
  const CompiledQuery& query_;
  const UsersFiles& own_;
  RankedHits& found_;
  const bool indexed_may_match_;
  UsersFiles::NamesIn names_in_ = UsersFiles::NamesIn::none;
  std::vector<std::string> words_;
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

std::vector<std::string> ranked_search(const NameIndex& index, const std::vector<RunToRead>& runs,
                                       const CompiledQuery& query, const IndexScope& scope, const HitRanker& ranker,
                                       size_t limit, size_t keep, bool& short_of_dropped) {
  RankedHits ranked(ranker, keep);
  auto read = [&](size_t i) {
    MatchNames match(query, ranker.own(), ranked, runs[i].names_may_match);
    visit_index_run(index, runs[i].run, scope, match);
  };
  const auto live = std::count_if(runs.begin(), runs.end(), [](const RunToRead& r) { return r.live; });
  if (runs.size() <= kRunsOnThisThread && static_cast<size_t>(live) <= kLiveRunsOnThisThread) {
    for (size_t i = 0; i < runs.size(); ++i) read(i);
  } else {
    WorkPool::shared().run([&] { tbb::parallel_for(size_t{0}, runs.size(), read); });
  }
  // The index may be a minute old: what is gone is not reported.
  auto hits = ranked.take(limit, modification_times);
  short_of_dropped = hits.size() < limit && ranked.dropped();
  return hits;
}

}  // namespace

std::vector<std::string> search_name_index(const NameIndex& index, const CompiledQuery& query,
                                           const IndexScope& scope, size_t limit) {
  // Every run that may hold a hit is read to the end: the first hits are
  // the best ones of all, not whichever were found first.
  const std::vector<RunToRead> runs = runs_to_read(index, query, scope);
  const HitRanker ranker = HitRanker::for_query(query, scope.live);
  bool short_of_dropped = false;
  auto hits = ranked_search(index, runs, query, scope, ranker, limit, limit + kSpareHits, short_of_dropped);
  // More than the spare were gone: once more, keeping every match.
  if (short_of_dropped) {
    hits = ranked_search(index, runs, query, scope, ranker, limit, std::numeric_limits<size_t>::max(),
                         short_of_dropped);
  }
  return hits;
}

}  // namespace tw::find
