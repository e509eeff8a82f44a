#include "platform/search/tool/index_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include <oneapi/tbb/parallel_for.h>

#include "core/pool/work_pool.h"
#include "platform/disk/dir_entries.h"
#include "platform/disk/disk_paths.h"

namespace tw::find {

namespace {

constexpr int64_t kUnsureNs = 2'000'000'000;
constexpr int kFolderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

int64_t mtime_of(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Lists `path` from disk and walks on into the subfolders changed since
// `since` (ns): those are new, or changed, and will be listed anew when
// the index reaches them anyway. Stays on the folder's file system.
bool list_live(const std::string& path, int64_t since, NameVisitor& visitor) {
  std::vector<std::string> stack{path};
  std::optional<dev_t> device;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    int fd = ::open(folder.c_str(), kFolderFlags);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (device && st.st_dev != *device)) {
      ::close(fd);
      continue;
    }
    device = st.st_dev;
    bool go_on = true;
    if (visitor.folder(folder)) {
      // Names are gathered first: a visitor may read files, and the
      // listing buffer is the thread's own.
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
      for (const auto& [name, dir] : names) {
        if (!visitor.name(folder, name, dir)) {
          go_on = false;
          break;
        }
        if (!dir) continue;
        struct stat sub {};
        if (::fstatat(fd, name.c_str(), &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode) &&
            static_cast<int64_t>(sub.st_ctim.tv_sec) * 1'000'000'000 + sub.st_ctim.tv_nsec >= since) {
          stack.push_back(join_path(folder, name));
        }
      }
    }
    ::close(fd);
    if (!go_on) return false;
  }
  return true;
}

}  // namespace

bool visit_index_run(const NameIndex& index, size_t run, const IndexScope& scope, NameVisitor& visitor) {
  const int64_t built_ns = index.built_at() * 1'000'000'000;
  bool go_on = true;
  index.for_each_folder(run, [&](const NameIndex::Folder& f) {
    if (scope.folder && !path_within(f.path, *scope.folder)) return true;
    if (scope.live_root && path_within(f.path, *scope.live_root)) {
      struct stat st {};
      std::string path(f.path);
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
      // A folder changed in the clock tick the index was taken in may have
      // changed again unseen: it is listed too.
      if (mtime_of(st) != f.mtime_ns || f.mtime_ns >= built_ns - kUnsureNs) {
        go_on = list_live(path, built_ns, visitor);
        return go_on;
      }
    }
    if (!visitor.folder(f.path)) return true;
    NameIndex::for_each_stored_name(f.names, [&](std::string_view folded, std::string_view name, bool is_dir) {
      go_on = visitor.stored_name(f.path, folded, name, is_dir);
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
  MatchNames(const CompiledQuery& query, std::atomic<size_t>& matched, size_t enough, bool indexed_may_match)
      : query_(query), matched_(matched), enough_(enough), indexed_may_match_(indexed_may_match) {}
  bool name(std::string_view folder, std::string_view name, bool) override {
    if (query_.check_name(name, words_) != CompiledQuery::Verdict::match) return true;
    return found_one(folder, name);
  }
  bool stored_name(std::string_view folder, std::string_view folded, std::string_view name, bool) override {
    if (!indexed_may_match_ || query_.check_folded(folded, words_) != CompiledQuery::Verdict::match ||
        !clean_name(name)) {
      return true;
    }
    return found_one(folder, name);
  }
  std::vector<std::string> found;

 private:
  bool found_one(std::string_view folder, std::string_view name) {
    found.push_back(join_path(folder, name));
    return matched_.fetch_add(1, std::memory_order_relaxed) + 1 < enough_;
  }

  const CompiledQuery& query_;
  std::atomic<size_t>& matched_;
  const size_t enough_;
  const bool indexed_may_match_;
  std::vector<std::string> words_;
};

// Names gathered beyond the limit, for hits that turn out to be gone.
constexpr size_t kSpareHits = 64;
// The first runs are read on the calling thread: a selective query needs
// few, a broad one finds its names in the first ones, and waking the pool
// costs more than they do. The pool takes the rest.
constexpr size_t kRunsOnThisThread = 512;

struct RunToRead {
  size_t run;
  bool names_may_match;
};

// The runs of the scope's folder whose names may match, and, inside the
// live folder, every run of it.
std::vector<RunToRead> runs_to_read(const NameIndex& index, const CompiledQuery& query, const IndexScope& scope) {
  const auto in_scope =
      scope.folder ? index.runs_within(*scope.folder) : std::pair<size_t, size_t>{0, index.run_count()};
  auto live = scope.live_root ? index.runs_within(*scope.live_root) : std::pair<size_t, size_t>{0, 0};
  live.first = std::max(live.first, in_scope.first);
  live.second = std::min(live.second, in_scope.second);
  const std::vector<size_t> may_match = index.runs_holding(query.name_words());
  std::vector<RunToRead> runs;
  size_t next_live = live.first;
  auto add_live_before = [&](size_t run) {
    for (; next_live < std::min(run, live.second); ++next_live) {
      runs.push_back({next_live, std::binary_search(may_match.begin(), may_match.end(), next_live)});
    }
  };
  for (size_t run : may_match) {
    if (run < in_scope.first || run >= in_scope.second) continue;
    add_live_before(run);
    if (run < live.first || run >= live.second) runs.push_back({run, true});
  }
  add_live_before(in_scope.second);
  return runs;
}

}  // namespace

std::vector<std::string> search_name_index(const NameIndex& index, const CompiledQuery& query,
                                           const IndexScope& scope, size_t limit) {
  // The runs stop once enough names matched between them all: a broad
  // query is answered by whichever runs found their names first.
  const std::vector<RunToRead> runs = runs_to_read(index, query, scope);
  std::vector<std::vector<std::string>> found(runs.size());
  std::atomic<size_t> matched{0};
  const size_t enough = limit + kSpareHits;
  auto read = [&](size_t i) {
    if (matched.load(std::memory_order_relaxed) >= enough) return;
    MatchNames match(query, matched, enough, runs[i].names_may_match);
    visit_index_run(index, runs[i].run, scope, match);
    found[i] = std::move(match.found);
  };
  size_t next = 0;
  for (; next < runs.size() && next < kRunsOnThisThread && matched.load() < enough; ++next) read(next);
  if (next < runs.size() && matched.load() < enough) {
    WorkPool::shared().run([&] { tbb::parallel_for(next, runs.size(), read); });
  }
  std::vector<std::string> hits;
  std::unordered_set<std::string> seen;
  for (auto& run : found) {
    for (auto& path : run) {
      if (hits.size() >= limit) return hits;
      struct stat st {};
      // The index may be a minute old: what is gone is not reported.
      if (seen.insert(path).second && ::lstat(path.c_str(), &st) == 0) hits.push_back(std::move(path));
    }
  }
  return hits;
}

}  // namespace tw::find
