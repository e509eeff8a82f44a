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
    NameIndex::for_each_name(f.names, [&](std::string_view name, bool is_dir) {
      go_on = visitor.name(f.path, name, is_dir);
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
  MatchNames(const CompiledQuery& query, std::atomic<size_t>& matched, size_t enough)
      : query_(query), matched_(matched), enough_(enough) {}
  bool name(std::string_view folder, std::string_view name, bool) override {
    if (query_.check_name(name, words_) != CompiledQuery::Verdict::match) return true;
    found.push_back(join_path(folder, name));
    return matched_.fetch_add(1, std::memory_order_relaxed) + 1 < enough_;
  }
  std::vector<std::string> found;

 private:
  const CompiledQuery& query_;
  std::atomic<size_t>& matched_;
  const size_t enough_;
  std::vector<std::string> words_;
};

// Names gathered beyond the limit, for hits that turn out to be gone.
constexpr size_t kSpareHits = 64;

}  // namespace

std::vector<std::string> search_name_index(const NameIndex& index, const CompiledQuery& query,
                                           const IndexScope& scope, size_t limit) {
  // The runs stop once enough names matched between them all: a broad
  // query is answered by whichever runs found their names first.
  std::vector<std::vector<std::string>> found(index.run_count());
  std::atomic<size_t> matched{0};
  const size_t enough = limit + kSpareHits;
  WorkPool::shared().run([&] {
    tbb::parallel_for(size_t{0}, index.run_count(), [&](size_t run) {
      if (matched.load(std::memory_order_relaxed) >= enough) return;
      MatchNames match(query, matched, enough);
      visit_index_run(index, run, scope, match);
      found[run] = std::move(match.found);
    });
  });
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
