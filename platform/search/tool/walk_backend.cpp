#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/task_group.h>

#include "core/pool/work_pool.h"
#include "platform/disk/dir_entries.h"
#include "platform/disk/disk_paths.h"
#include "platform/search/tool/content_match.h"
#include "platform/search/tool/find_backend.h"
#include "platform/search/tool/find_match.h"

namespace tw::find {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// How many folders may wait open for their listing at once: a share of the
// open-file limit. Beyond it a folder is opened by its path when its turn
// comes.
int descriptor_budget() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 256;
  return static_cast<int>(std::clamp<rlim_t>(rl.rlim_cur / 4, 8, 4096));
}

// Lists every folder of the plan on the disk pool, each on the file system
// it started on, and hands each folder's entries to the sink `start` makes
// for it.
class Walk {
 public:
  Walk(const SearchPlan& plan, const FolderStart& start, const std::atomic<bool>* stop)
      : plan_(plan), start_(start), stop_(stop), budget_(descriptor_budget()) {}

  void run() {
    // The disk pool: on folders not in the cache the walk waits on reads.
    WorkPool::disk().run([&] {
      tbb::task_group group;
      group_ = &group;
      for (const auto& root : plan_.roots) {
        group.run([this, root] { list(root, -1, std::nullopt); });
      }
      group.wait();
    });
  }

 private:
  // Lists one folder; `fd` is already open when the parent could afford it.
  // `device` is the walk's file system (none for a root, which sets it).
  void list(const std::string& path, int fd, std::optional<dev_t> device) {
    if (fd >= 0) {
      open_.fetch_sub(1, std::memory_order_relaxed);
    } else {
      fd = ::open(path.c_str(), kOpenFlags);
      if (fd < 0) return;
    }
    struct stat st {};
    if ((stop_ && stop_->load(std::memory_order_relaxed)) || ::fstat(fd, &st) != 0 ||
        (device && st.st_dev != *device)) {
      ::close(fd);
      return;
    }
    const dev_t here = st.st_dev;

    std::unique_ptr<FolderSink> sink = start_(path, st);
    const bool times = sink && sink->wants_times();
    for_each_dir_entry(fd, [&](std::string_view name, unsigned char type) {
      FileTime mtime = 0;
      if (type == DT_UNKNOWN || times) {
        struct stat e {};
        // The name stands in the listing buffer followed by its NUL.
        if (::fstatat(fd, name.data(), &e, AT_SYMLINK_NOFOLLOW) != 0) return true;
        if (type == DT_UNKNOWN) type = S_ISDIR(e.st_mode) ? DT_DIR : S_ISREG(e.st_mode) ? DT_REG : DT_LNK;
        mtime = mtime_ns(e);
      }
      if (sink) sink->entry(name, type, mtime);
      if (type == DT_DIR) descend(fd, path, name, here);
      return true;
    });
    ::close(fd);
    if (sink) sink->done(*group_);
  }

  void descend(int fd, const std::string& path, std::string_view name, dev_t device) {
    std::string child = join_path(path, name);
    if (plan_.mount_points.count(child)) return;
    int child_fd = -1;
    if (open_.fetch_add(1, std::memory_order_relaxed) < budget_) {
      child_fd = ::openat(fd, std::string(name).c_str(), kOpenFlags);
    }
    if (child_fd < 0) open_.fetch_sub(1, std::memory_order_relaxed);
    group_->run([this, child = std::move(child), child_fd, device] { list(child, child_fd, device); });
  }

  const SearchPlan& plan_;
  const FolderStart& start_;
  const std::atomic<bool>* stop_;
  const int budget_;
  std::atomic<int> open_{0};
  tbb::task_group* group_ = nullptr;
};

// Matches one folder's names as they are listed; the files whose names
// leave a content clause open are read once the listing is done.
class MatchFolder : public FolderSink {
 public:
  MatchFolder(const CompiledQuery& query, const std::string& path, HitSink& sink)
      : query_(query), path_(path), sink_(sink) {}

  void entry(std::string_view name, unsigned char type, FileTime) override {
    auto verdict = query_.check_name(name, words_);
    if (verdict == CompiledQuery::Verdict::match) {
      sink_.hit(join_path(path_, name));
    } else if (verdict == CompiledQuery::Verdict::needs_content && type == DT_REG) {
      to_read_.emplace_back(join_path(path_, name), words_);
    }
  }

  void done(tbb::task_group& group) override {
    for (auto& [file, file_words] : to_read_) {
      group.run([&sink = sink_, file = std::move(file), file_words = std::move(file_words)] {
        if (file_has_words(file, file_words)) sink.hit(file);
      });
    }
  }

 private:
  const CompiledQuery& query_;
  const std::string& path_;
  HitSink& sink_;
  std::vector<std::string> words_;
  std::vector<std::pair<std::string, std::vector<std::string>>> to_read_;
};

}  // namespace

void walk_folders(const SearchPlan& plan, const FolderStart& start, const std::atomic<bool>* stop) {
  Walk(plan, start, stop).run();
}

namespace {

class WalkBackend : public FindBackend {
 public:
  void run(const FindQuery& query, const SearchPlan& plan, HitSink& sink) override {
    CompiledQuery compiled(query);
    walk_folders(
        plan, [&](const std::string& path, const struct stat&) -> std::unique_ptr<FolderSink> {
          return std::make_unique<MatchFolder>(compiled, path, sink);
        },
        nullptr);
  }
};

}  // namespace

std::unique_ptr<FindBackend> make_walk_backend() { return std::make_unique<WalkBackend>(); }

}  // namespace tw::find
