#include "platform/disk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include <oneapi/tbb/task_group.h>

#include "core/pool/work_pool.h"
#include "platform/disk/dir_entries.h"
#include "platform/disk/disk_paths.h"

namespace tw {

bool VisitedSet::insert(uint64_t device, uint64_t file_id) {
  std::lock_guard lock(lock_);
  return seen_.emplace(device, file_id).second;
}

bool accept_dir(const WalkSettings& settings, std::string_view path, std::optional<uint64_t> device) {
  for (const auto& ex : settings.excluded) {
    if (same_path(path, ex)) return false;
  }
  if (!settings.devices || !device) return true;
  if (settings.devices->empty()) return false;
  return settings.devices->count(*device) != 0;
}

int64_t mtime_secs(int64_t seconds, int64_t nanoseconds) {
  if (seconds < 0 || nanoseconds < 0 || nanoseconds >= 1000000000) return 0;
  return seconds;
}

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// A parent's descriptor, kept open until each of its subfolders has opened
// itself relative to it; the last one closes it.
struct ParentFd {
  int fd;
  std::atomic<uint32_t> pending;
  std::atomic<int>* held;

  void release() {
    if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ::close(fd);
      held->fetch_sub(1, std::memory_order_relaxed);
      delete this;
    }
  }
};

// How many parent descriptors the walk may hold at once: a share of the open
// file limit. Beyond it subfolders are opened by their full path instead.
int descriptor_budget() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1024;
  auto quarter = static_cast<long long>(rl.rlim_cur / 4);
  return static_cast<int>(std::clamp<long long>(quarter, 8, 4096));
}

enum class Listing { bulk, plain };

// One entry as the walk needs it, from statx (bulk) or lstat (plain).
struct EntryInfo {
  bool is_dir = false;
  uint64_t device = 0;
  uint64_t file_id = 0;
  uint64_t links = 1;
  uint64_t size = 0;
  int64_t modified = 0;
};

class Walker {
 public:
  Walker(WalkContext& context, Listing listing)
      : ctx_(context), listing_(listing), budget_(descriptor_budget()) {}

  DirNode run(const std::string& path, std::string name, int64_t modified) {
    DirNode root;
    root.name = std::move(name);
    root.modified = modified;
    // The disk pool: a walk of folders not in the cache waits on reads, and
    // more of them in flight than there are CPUs keeps the disk busy.
    WorkPool::disk().run([&] {
      tbb::task_group group;
      group_ = &group;
      list(root, path, nullptr, true);
      group.wait();
    });
    return root;
  }

 private:
  int open_dir(int parent_fd, const char* name, const std::string& path) {
    if (ctx_.open_dir) return ctx_.open_dir(parent_fd, name, path, kOpenFlags);
    return ::openat(parent_fd, name, kOpenFlags);
  }

  // Lists one folder into `node` and hands its subfolders to the pool.
  void list(DirNode& node, const std::string& path, ParentFd* parent, bool is_root) {
    if (ctx_.cancel.load(std::memory_order_relaxed)) {
      if (parent) parent->release();
      return;
    }
    int fd = -1;
    if (path.find('\0') == std::string::npos) {
      fd = parent ? open_dir(parent->fd, node.name.c_str(), path) : open_dir(AT_FDCWD, path.c_str(), path);
    }
    if (parent) parent->release();
    if (fd < 0) {
      node.denied = true;
      return;
    }
    // Subfolders were checked by their parent; the plain listing trusts the
    // caller for the scanned folder too.
    if (is_root && listing_ == Listing::bulk) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        ::close(fd);
        node.denied = true;
        return;
      }
      if (!accept_dir(ctx_.settings, path, static_cast<uint64_t>(st.st_dev))) {
        ::close(fd);
        return;
      }
    }

    std::vector<std::string> child_paths;
    uint64_t total = 0;
    bool ok = listing_ == Listing::bulk ? read_bulk(fd, node, path, child_paths, total)
                                        : read_plain(fd, node, path, child_paths, total);
    if (!ok) {
      ::close(fd);
      node.denied = true;
      return;
    }

    ctx_.counters.files.fetch_add(node.files.size() + node.small_count, std::memory_order_relaxed);
    ctx_.counters.bytes.fetch_add(total, std::memory_order_relaxed);
    ctx_.counters.dirs.fetch_add(1, std::memory_order_relaxed);

    const size_t n = node.children.size();
    ParentFd* shared = nullptr;
    // The plain listing opens every folder by path, as the directory reader does.
    if (n > 0 && listing_ == Listing::bulk &&
        held_.fetch_add(1, std::memory_order_relaxed) < budget_) {
      shared = new ParentFd{fd, {static_cast<uint32_t>(n)}, &held_};
    } else {
      if (n > 0 && listing_ == Listing::bulk) held_.fetch_sub(1, std::memory_order_relaxed);
      ::close(fd);
    }
    for (size_t i = 0; i < n; ++i) {
      group_->run([this, child = &node.children[i], p = std::move(child_paths[i]), shared] {
        list(*child, p, shared, false);
      });
    }
  }

  // Adds one listed entry to the node: a subfolder the walk enters, a file
  // kept by name, or a small file summed into the folder.
  void take_entry(DirNode& node, const std::string& path, const char* name, size_t name_len,
                  const EntryInfo& e, std::vector<std::string>& child_paths, uint64_t& total) {
    if (e.is_dir) {
      std::string child_path = join_path(path, std::string_view(name, name_len));
      if (!accept_dir(ctx_.settings, child_path, e.device)) return;
      DirNode& child = node.children.emplace_back();
      child.name.assign(name, name_len);
      child.modified = e.modified;
      child_paths.push_back(std::move(child_path));
      return;
    }
    if (e.links >= 2 && !ctx_.visited.insert(e.device, e.file_id)) return;
    total += e.size;
    if (e.size < ctx_.settings.small_file_threshold) {
      node.small_bytes += e.size;
      node.small_count += 1;
    } else {
      node.files.push_back(FileRec{std::string(name, name_len), e.size, e.modified});
    }
  }

  bool read_bulk(int fd, DirNode& node, const std::string& path, std::vector<std::string>& child_paths,
                 uint64_t& total) {
    const bool logical = ctx_.settings.logical_sizes;
    bool kept_any = false;
    bool complete = for_each_dir_entry(fd, [&](std::string_view name, unsigned char type) {
      EntryInfo e;
      bool known_dir = type == DT_DIR;
      unsigned mask = STATX_MTIME;
      if (!known_dir) mask |= STATX_BLOCKS | STATX_NLINK | STATX_INO | (logical ? STATX_SIZE : 0);
      if (type == DT_UNKNOWN) mask |= STATX_TYPE;
      struct statx stx {};
      // The name stands in the listing buffer followed by its NUL.
      if (::statx(fd, name.data(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, mask, &stx) != 0) {
        return true;
      }
      kept_any = true;
      e.is_dir = known_dir || (type == DT_UNKNOWN && S_ISDIR(stx.stx_mode));
      e.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
      e.modified = stx.stx_mtime.tv_sec;
      if (!e.is_dir) {
        e.file_id = stx.stx_ino;
        e.links = (stx.stx_mask & STATX_NLINK) ? stx.stx_nlink : 1;
        e.size = logical ? stx.stx_size : stx.stx_blocks * 512;
      }
      take_entry(node, path, name.data(), name.size(), e, child_paths, total);
      return true;
    });
    // A listing that fails after some entries keeps them.
    return complete || kept_any;
  }

  bool read_plain(int fd, DirNode& node, const std::string& path, std::vector<std::string>& child_paths,
                  uint64_t& total) {
    int own = ::dup(fd);
    if (own < 0) return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
      ::close(own);
      return false;
    }
    const bool logical = ctx_.settings.logical_sizes;
    while (true) {
      errno = 0;
      struct dirent* d = ::readdir(dir);
      if (!d) break;  // the end, or an error: keep what was read
      const char* name = d->d_name;
      size_t name_len = std::strlen(name);
      if (name[0] == '.' && (name_len == 1 || (name_len == 2 && name[1] == '.'))) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      EntryInfo e;
      e.is_dir = S_ISDIR(st.st_mode);
      e.device = static_cast<uint64_t>(st.st_dev);
      e.file_id = static_cast<uint64_t>(st.st_ino);
      e.links = static_cast<uint64_t>(st.st_nlink);
      e.modified = mtime_secs(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      e.size = logical ? static_cast<uint64_t>(st.st_size) : static_cast<uint64_t>(st.st_blocks) * 512;
      take_entry(node, path, name, name_len, e, child_paths, total);
    }
    ::closedir(dir);
    return true;
  }

  WalkContext& ctx_;
  Listing listing_;
  int budget_;
  std::atomic<int> held_{0};
  tbb::task_group* group_ = nullptr;
};

}  // namespace

DirNode list_dir_bulk(WalkContext& context, const std::string& path, std::string name, int64_t modified) {
  return Walker(context, Listing::bulk).run(path, std::move(name), modified);
}

DirNode list_dir_plain(WalkContext& context, const std::string& path, std::string name, int64_t modified) {
  return Walker(context, Listing::plain).run(path, std::move(name), modified);
}

}  // namespace tw
