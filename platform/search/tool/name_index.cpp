#include "platform/search/tool/name_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <oneapi/tbb/parallel_for.h>

#include "core/pool/work_pool.h"
#include "core/state_file.h"
#include "platform/disk/disk_paths.h"
#include "platform/search/tool/find_backend.h"

namespace tw::find {

namespace {

constexpr size_t kHeaderSize = 8 + 4 + 4 + 8 + 8 + 8;
// A root is a mounted local disk: a machine has a few, a file that claims
// more is not an index of ours.
constexpr uint64_t kMaxRoots = 1024;
// The fewest bytes a record can take: a root's length and "/"; a folder's
// five varints; a name's head.
constexpr uint64_t kMinRootBytes = 2;
constexpr uint64_t kMinFolderBytes = 5;
constexpr uint64_t kMinNameBytes = 1;

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

uint64_t get_le(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Reads bounded input; every read fails once anything is out of bounds.
class Reader {
 public:
  Reader(const char* p, const char* end) : p_(p), end_(end) {}
  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ >= end_) return false;
      auto b = static_cast<unsigned char>(*p_++);
      if (shift == 63 && b > 1) return false;
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool bytes(uint64_t n, std::string_view& out) {
    if (n > static_cast<uint64_t>(end_ - p_)) return false;
    out = std::string_view(p_, n);
    p_ += n;
    return true;
  }
  const char* at() const { return p_; }
  bool done() const { return p_ == end_; }

 private:
  const char* p_;
  const char* end_;
};

// An absolute path of clean components ("/" itself included).
}  // namespace

bool clean_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && std::memchr(name.data(), '/', name.size()) == nullptr &&
         std::memchr(name.data(), '\0', name.size()) == nullptr;
}

namespace {

// Whether a clean folder path is `root` or lies inside it: with no "." or
// ".." and no doubled "/", a byte prefix that ends at a "/" says it.
bool inside_root(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path.substr(0, root.size()) == root && (path.size() == root.size() || path[root.size()] == '/');
}

bool clean_folder(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (!clean_name(path.substr(pos, slash - pos))) return false;
    pos = slash + 1;
  }
  return true;
}

// Checks the folders of one run (their records are known to be in bounds):
// each path clean and inside a root, each folder's names filling its bytes
// exactly. Adds the names it counted to `names_seen`.
bool check_run(Reader in, const std::vector<std::string>& roots, std::atomic<uint64_t>& names_seen) {
  std::string path;
  uint64_t seen = 0;
  while (!in.done()) {
    uint64_t shared = 0, suffix_len = 0, mtime = 0, count = 0, names_len = 0;
    std::string_view suffix, names;
    if (!in.varint(shared) || !in.varint(suffix_len) || shared > path.size() || !in.bytes(suffix_len, suffix)) {
      return false;
    }
    path.resize(shared);
    path.append(suffix);
    if (!clean_folder(path)) return false;
    bool inside = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return inside_root(path, r); });
    if (!inside || !in.varint(mtime) || !in.varint(count) || !in.varint(names_len) || !in.bytes(names_len, names)) {
      return false;
    }
    Reader list(names.data(), names.data() + names.size());
    for (uint64_t n = 0; n < count; ++n) {
      uint64_t head = 0;
      std::string_view name;
      if (!list.varint(head) || !list.bytes(head >> 1, name)) return false;
    }
    if (!list.done()) return false;
    seen += count;
  }
  names_seen += seen;
  return true;
}

int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Gathers one folder's names and hands the folder over when listed.
class CollectFolder : public FolderSink {
 public:
  CollectFolder(IndexedFolder folder, std::mutex& lock, std::vector<IndexedFolder>& out)
      : folder_(std::move(folder)), lock_(lock), out_(out) {}
  void entry(std::string_view name, unsigned char type) override {
    folder_.names.push_back(IndexedName{std::string(name), type == DT_DIR});
  }
  void done(tbb::task_group&) override {
    std::lock_guard guard(lock_);
    out_.push_back(std::move(folder_));
  }

 private:
  IndexedFolder folder_;
  std::mutex& lock_;
  std::vector<IndexedFolder>& out_;
};

}  // namespace

std::vector<IndexedFolder> collect_index_folders(const SearchPlan& plan, const std::atomic<bool>* stop) {
  std::vector<IndexedFolder> out;
  std::mutex lock;
  walk_folders(
      plan,
      [&](const std::string& path, const struct stat& st) -> std::unique_ptr<FolderSink> {
        return std::make_unique<CollectFolder>(IndexedFolder{path, mtime_ns(st), {}}, lock, out);
      },
      nullptr, stop);
  return out;
}

std::string encode_name_index(std::vector<IndexedFolder> folders, const std::vector<std::string>& roots,
                              int64_t built_at) {
  std::sort(folders.begin(), folders.end(),
            [](const IndexedFolder& a, const IndexedFolder& b) { return a.path < b.path; });
  uint64_t names = 0;
  for (const auto& f : folders) names += f.names.size();
  std::string out(kIndexMagic);
  put_u32(out, kIndexVersion);
  put_u32(out, static_cast<uint32_t>(roots.size()));
  put_u64(out, static_cast<uint64_t>(built_at));
  put_u64(out, folders.size());
  put_u64(out, names);
  for (const auto& r : roots) {
    put_varint(out, r.size());
    out += r;
  }
  std::string block;
  std::string_view previous;
  for (size_t i = 0; i < folders.size(); ++i) {
    const auto& f = folders[i];
    size_t shared = 0;
    if (i % kIndexRun != 0) {
      size_t limit = std::min(previous.size(), f.path.size());
      while (shared < limit && previous[shared] == f.path[shared]) ++shared;
    }
    put_varint(out, shared);
    put_varint(out, f.path.size() - shared);
    out.append(f.path, shared);
    put_varint(out, static_cast<uint64_t>(std::max<int64_t>(f.mtime_ns, 0)));
    put_varint(out, f.names.size());
    block.clear();
    for (const auto& n : f.names) {
      put_varint(block, (static_cast<uint64_t>(n.name.size()) << 1) | (n.is_dir ? 1 : 0));
      block += n.name;
    }
    put_varint(out, block.size());
    out += block;
    previous = f.path;
  }
  return out;
}

std::optional<NameIndex> NameIndex::parse(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || bytes.substr(0, kIndexMagic.size()) != kIndexMagic) return std::nullopt;
  const char* h = bytes.data() + kIndexMagic.size();
  if (get_le(h, 4) != kIndexVersion) return std::nullopt;
  NameIndex index;
  index.bytes_ = bytes;
  const uint64_t root_count = get_le(h + 4, 4);
  index.built_at_ = static_cast<int64_t>(get_le(h + 8, 8));
  index.folder_count_ = get_le(h + 16, 8);
  index.name_count_ = get_le(h + 24, 8);

  // Every count is held against the bytes it would take before anything is
  // kept for it: a file's header must not decide how much memory we use.
  const uint64_t left = bytes.size() - kHeaderSize;
  if (root_count > kMaxRoots || root_count > left / kMinRootBytes || index.folder_count_ > left / kMinFolderBytes ||
      index.name_count_ > left / kMinNameBytes) {
    return std::nullopt;
  }
  Reader in(bytes.data() + kHeaderSize, bytes.data() + bytes.size());
  index.roots_.reserve(root_count);
  for (uint64_t i = 0; i < root_count; ++i) {
    uint64_t len = 0;
    std::string_view root;
    if (!in.varint(len) || !in.bytes(len, root) || !clean_folder(root)) return std::nullopt;
    index.roots_.emplace_back(root);
  }

  // First, one pass that only hops over each folder's record, within bounds,
  // to find where each run begins; a run needs nothing before it.
  index.runs_.reserve(index.folder_count_ / kIndexRun + 1);
  for (uint64_t f = 0; f < index.folder_count_; ++f) {
    if (f % kIndexRun == 0) index.runs_.push_back(static_cast<size_t>(in.at() - bytes.data()));
    uint64_t shared = 0, suffix_len = 0, mtime = 0, count = 0, names_len = 0;
    std::string_view suffix, names;
    if (!in.varint(shared) || !in.varint(suffix_len) || (f % kIndexRun == 0 && shared) ||
        !in.bytes(suffix_len, suffix) || !in.varint(mtime) || !in.varint(count) || !in.varint(names_len) ||
        !in.bytes(names_len, names)) {
      return std::nullopt;
    }
  }
  if (in.at() != bytes.data() + bytes.size()) return std::nullopt;
  index.end_ = bytes.size();

  // Then the runs side by side, which is most of the work on a large index:
  // each folder a clean path inside a root, and its names filling its bytes.
  std::atomic<bool> sound{true};
  std::atomic<uint64_t> names_seen{0};
  WorkPool::shared().run([&] {
    tbb::parallel_for(size_t{0}, index.runs_.size(), [&](size_t run) {
      if (!sound.load(std::memory_order_relaxed)) return;
      const char* begin = bytes.data() + index.runs_[run];
      const char* end = bytes.data() + (run + 1 < index.runs_.size() ? index.runs_[run + 1] : index.end_);
      if (!check_run(Reader(begin, end), index.roots_, names_seen)) sound = false;
    });
  });
  if (!sound || names_seen != index.name_count_) return std::nullopt;
  return index;
}

std::optional<std::string> name_index_path() {
  std::string base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = join_path(home, ".cache");
  } else {
    return std::nullopt;
  }
  return join_path(join_path(base, "tidewell"), "names.idx");
}

MappedIndex::MappedIndex(MappedIndex&& other) noexcept { *this = std::move(other); }

MappedIndex& MappedIndex::operator=(MappedIndex&& other) noexcept {
  if (this == &other) return *this;
  if (map_) ::munmap(map_, size_);
  outcome_ = other.outcome_;
  map_ = std::exchange(other.map_, nullptr);
  size_ = std::exchange(other.size_, 0);
  index_ = std::move(other.index_);
  other.index_.reset();
  other.outcome_ = Outcome::missing;
  return *this;
}

MappedIndex::~MappedIndex() {
  if (map_) ::munmap(map_, size_);
}

MappedIndex MappedIndex::open(const std::string& path) {
  MappedIndex m;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    m.outcome_ = errno == ENOENT ? Outcome::missing : Outcome::broken;
    return m;
  }
  m.outcome_ = Outcome::broken;
  struct stat st {};
  bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size > 0;
  if (usable) {
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      m.map_ = map;
      m.size_ = static_cast<size_t>(st.st_size);
      m.index_ = NameIndex::parse(std::string_view(static_cast<const char*>(map), m.size_));
      if (m.index_) m.outcome_ = Outcome::ok;
    }
  }
  ::close(fd);
  return m;
}

bool write_name_index(const std::string& path, const SearchPlan& plan) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // The folder holds what the user has on disk: theirs alone.
  ::mkdir(folder.parent_path().c_str(), 0700);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int64_t started = static_cast<int64_t>(std::time(nullptr));
  std::string bytes = encode_name_index(collect_index_folders(plan), plan.roots, started);
  return write_state_file(path, bytes, "tmp", 0600).ok();
}

bool index_matches_plan(const NameIndex& index, const SearchPlan& plan) {
  auto a = index.roots();
  auto b = plan.roots;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace tw::find
