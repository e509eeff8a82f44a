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
#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/state_file.h"
#include "platform/disk/disk_paths.h"
#include "platform/search/tool/find_backend.h"
#include "platform/search/tool/text_fold.h"

namespace tw::find {

namespace {

using index_internal::Reader;
using index_internal::step_by;
using index_internal::step_from;
using index_internal::unzigzag;
using index_internal::zigzag;

// magic, version, root count, built at, folder count, name count, run count,
// trigram count, folders at, runs at
constexpr size_t kHeaderSize = 8 + 4 + 4 + 7 * 8;
constexpr size_t kRunEntrySize = 8;
constexpr size_t kTrigramEntrySize = 16;
// A root is a mounted local disk: a machine has a few, a file that claims
// more is not an index of ours.
constexpr uint64_t kMaxRoots = 1024;
// The fewest bytes a record can take: a root's length and "/"; a folder's
// five varints; a name's head, one byte and its time.
constexpr uint64_t kMinRootBytes = 2;
constexpr uint64_t kMinFolderBytes = 5;
constexpr uint64_t kMinNameBytes = 3;
// The most names, and the most folders, an index is taken to hold: a
// billion, past the files of any machine's disks this runs on (a desktop
// holds some millions, the largest file servers some hundreds of millions)
// and past what the rebuild, which holds every name in memory at once,
// could build. A file's size alone bounds nothing: a sparse one of a
// terabyte costs nothing on disk, and a query too short to narrow the runs
// holds every run the header claims.
constexpr uint64_t kMaxEntries = uint64_t{1} << 30;

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
template <typename Unsigned>
void put_varint(std::string& out, Unsigned v) {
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

uint32_t trigram_at(std::string_view s, size_t i) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 | static_cast<unsigned char>(s[i + 2]);
}

}  // namespace

bool index_is_fresh(int64_t when, int64_t now) {
  // Taken off `now`, a real clock's reading, the margin cannot overflow.
  return when <= now && when >= now - kIndexFreshSeconds;
}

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

// An absolute path of clean components ("/" itself included).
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

// Gathers one folder's names and hands the folder over when listed.
class CollectFolder : public FolderSink {
 public:
  CollectFolder(IndexedFolder folder, std::mutex& lock, std::vector<IndexedFolder>& out)
      : folder_(std::move(folder)), lock_(lock), out_(out) {}
  bool wants_times() const override { return true; }
  void entry(std::string_view name, unsigned char type, FileTime mtime_ns) override {
    folder_.add(name, type == DT_DIR, mtime_ns);
  }
  void done(tbb::task_group&) override {
    // Held until the whole walk is done: no room to spare in each.
    folder_.names.shrink_to_fit();
    std::lock_guard guard(lock_);
    out_.push_back(std::move(folder_));
  }

 private:
  IndexedFolder folder_;
  std::mutex& lock_;
  std::vector<IndexedFolder>& out_;
};

// The runs each trigram of the folded names is found in, gathered run by
// run as the folders are written.
class TrigramLists {
 public:
  // Adds the trigrams of one run (any order, repeats allowed; emptied).
  void add_run(std::vector<uint32_t>& trigrams, uint32_t run) {
    std::sort(trigrams.begin(), trigrams.end());
    trigrams.erase(std::unique(trigrams.begin(), trigrams.end()), trigrams.end());
    for (uint32_t t : trigrams) {
      auto [it, added] = slot_of_.try_emplace(t, static_cast<uint32_t>(lists_.size()));
      if (added) lists_.push_back(List{t, 0, 0, {}});
      List& list = lists_[it->second];
      put_varint(list.runs, run - list.last);
      list.last = run;
      ++list.count;
    }
    trigrams.clear();
  }

  // The trigram entries and the lists, in the file's order.
  void write(const std::function<void(std::string_view)>& emit) {
    slot_of_ = {};
    std::sort(lists_.begin(), lists_.end(), [](const List& a, const List& b) { return a.trigram < b.trigram; });
    std::string entries;
    uint64_t offset = 0;
    for (const List& l : lists_) {
      put_u32(entries, l.trigram);
      put_u32(entries, l.count);
      put_u64(entries, offset);
      offset += l.runs.size();
      if (entries.size() >= (1u << 16)) {
        emit(entries);
        entries.clear();
      }
    }
    emit(entries);
    for (List& l : lists_) {
      emit(l.runs);
      l.runs = {};
    }
  }
  uint64_t size() const { return lists_.size(); }

 private:
  struct List {
    uint32_t trigram = 0;
    uint32_t last = 0;  // the run added last (the first is stored whole)
    uint32_t count = 0;
    std::string runs;
  };
  std::unordered_map<uint32_t, uint32_t> slot_of_;
  std::vector<List> lists_;
};

class StringSink : public IndexSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void append(std::string_view bytes) override { out_ += bytes; }
  void patch(uint64_t at, std::string_view bytes) override { out_.replace(at, bytes.size(), bytes); }

 private:
  std::string& out_;
};

// Writes through a buffer to a file; remembers the first failure (errno).
class FileSink : public IndexSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }
  void append(std::string_view bytes) override {
    if (buffer_.size() + bytes.size() > kBuffer) flush();
    if (bytes.size() >= kBuffer) {
      write_at(bytes, nullptr);
    } else {
      buffer_ += bytes;
    }
  }
  void patch(uint64_t at, std::string_view bytes) override {
    flush();
    auto offset = static_cast<off_t>(at);
    write_at(bytes, &offset);
  }
  // False, errno set, when a write failed.
  bool finish() {
    flush();
    if (error_) errno = error_;
    return error_ == 0;
  }

 private:
  static constexpr size_t kBuffer = 1 << 20;
  void flush() {
    write_at(buffer_, nullptr);
    buffer_.clear();
  }
  void write_at(std::string_view bytes, off_t* at) {
    while (!bytes.empty() && error_ == 0) {
      ssize_t n = at ? ::pwrite(fd_, bytes.data(), bytes.size(), *at) : ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
      if (at) *at += n;
    }
  }
  int fd_;
  int error_ = 0;
  std::string buffer_;
};

}  // namespace

IndexedFolder::IndexedFolder(std::string path_, FileTime mtime, std::initializer_list<IndexedName> names_)
    : path(std::move(path_)), mtime_ns(mtime) {
  for (const auto& n : names_) add(n.name, n.is_dir, n.mtime_ns);
}

void IndexedFolder::add(std::string_view name, bool is_dir, FileTime mtime) {
  put_varint(names, (static_cast<uint64_t>(name.size()) << 1) | (is_dir ? 1 : 0));
  names += name;
  put_varint(names, zigzag(step_from(last_name_mtime_ns, mtime)));
  last_name_mtime_ns = mtime;
  ++name_count;
}

std::vector<IndexedFolder> collect_index_folders(const SearchPlan& plan, const std::atomic<bool>* stop) {
  std::vector<IndexedFolder> out;
  std::mutex lock;
  walk_folders(
      plan,
      [&](const std::string& path, const struct stat& st) -> std::unique_ptr<FolderSink> {
        return std::make_unique<CollectFolder>(IndexedFolder{path, mtime_ns(st)}, lock, out);
      },
      stop);
  return out;
}

void encode_name_index(std::vector<IndexedFolder> folders, const std::vector<std::string>& roots, int64_t built_at,
                       IndexSink& out) {
  std::sort(folders.begin(), folders.end(),
            [](const IndexedFolder& a, const IndexedFolder& b) { return a.path < b.path; });
  uint64_t written = 0;
  auto emit = [&](std::string_view bytes) {
    out.append(bytes);
    written += bytes.size();
  };
  emit(std::string(kHeaderSize, '\0'));
  std::string bytes;
  for (const auto& r : roots) {
    put_varint(bytes, r.size());
    bytes += r;
  }
  emit(bytes);
  const uint64_t folders_at = written;

  std::string run_table;
  TrigramLists lists;
  std::vector<uint32_t> run_trigrams;
  std::string previous, folded, block;
  uint64_t names_written = 0;
  size_t run_names = 0, run_folders = 0;
  for (auto& f : folders) {
    const bool starts_run = run_table.empty() || run_names >= kRunNames || run_folders >= kRunFolders;
    if (starts_run) {
      if (!run_table.empty()) lists.add_run(run_trigrams, static_cast<uint32_t>(run_table.size() / 8 - 1));
      put_u64(run_table, written - folders_at);
      run_names = run_folders = 0;
      previous.clear();
    }
    size_t shared = 0;
    const size_t limit = std::min(previous.size(), f.path.size());
    while (shared < limit && previous[shared] == f.path[shared]) ++shared;
    bytes.clear();
    put_varint(bytes, shared);
    put_varint(bytes, f.path.size() - shared);
    bytes.append(f.path, shared);
    put_varint(bytes, zigzag(f.mtime_ns));
    // The names that are one path component, each with its folded form, which
    // is what queries match, and its time.
    block.clear();
    uint64_t count = 0;
    Reader names(f.names);
    uint64_t head = 0;
    FileTimeBits step = 0;
    std::string_view name;
    FileTime listed_mtime = 0, written_mtime = f.mtime_ns;
    while (names.varint(head) && names.bytes(head >> 1, name) && names.varint(step)) {
      listed_mtime = step_by(listed_mtime, unzigzag(step));
      if (!clean_name(name)) continue;
      fold_text(name, folded);
      const bool differs = folded != name;
      put_varint(block, (static_cast<uint64_t>(folded.size()) << 2) | (differs ? 2 : 0) | (head & 1));
      block += folded;
      if (differs) {
        put_varint(block, name.size());
        block += name;
      }
      put_varint(block, zigzag(step_from(written_mtime, listed_mtime)));
      written_mtime = listed_mtime;
      for (size_t i = 0; i + 3 <= folded.size(); ++i) run_trigrams.push_back(trigram_at(folded, i));
      ++count;
    }
    put_varint(bytes, count);
    put_varint(bytes, block.size());
    emit(bytes);
    emit(block);
    names_written += count;
    run_names += count;
    ++run_folders;
    previous = std::move(f.path);
    // Given up as it is written: the names of every disk are not held twice.
    f = IndexedFolder{};
  }
  if (!run_table.empty()) lists.add_run(run_trigrams, static_cast<uint32_t>(run_table.size() / 8 - 1));
  const uint64_t runs_at = written;
  const uint64_t run_count = run_table.size() / 8;
  emit(run_table);
  const uint64_t trigram_count = lists.size();
  lists.write(emit);

  std::string header(kIndexMagic);
  put_u32(header, kIndexVersion);
  put_u32(header, static_cast<uint32_t>(roots.size()));
  put_u64(header, static_cast<uint64_t>(built_at));
  put_u64(header, folders.size());
  put_u64(header, names_written);
  put_u64(header, run_count);
  put_u64(header, trigram_count);
  put_u64(header, folders_at);
  put_u64(header, runs_at);
  out.patch(0, header);
}

std::string encode_name_index(std::vector<IndexedFolder> folders, const std::vector<std::string>& roots,
                              int64_t built_at) {
  std::string out;
  StringSink sink(out);
  encode_name_index(std::move(folders), roots, built_at, sink);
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
  index.run_count_ = get_le(h + 32, 8);
  index.trigram_count_ = get_le(h + 40, 8);
  const uint64_t folders_at = get_le(h + 48, 8);
  const uint64_t runs_at = get_le(h + 56, 8);

  // Every count is held against the bytes it would take before anything is
  // kept for it: a file's header must not decide how much memory we use.
  const uint64_t size = bytes.size();
  if (folders_at < kHeaderSize || folders_at > runs_at || runs_at > size) return std::nullopt;
  const uint64_t folder_bytes = runs_at - folders_at;
  if (root_count > kMaxRoots || root_count > (folders_at - kHeaderSize) / kMinRootBytes ||
      index.folder_count_ > folder_bytes / kMinFolderBytes || index.name_count_ > folder_bytes / kMinNameBytes ||
      index.run_count_ > (size - runs_at) / kRunEntrySize) {
    return std::nullopt;
  }
  // Every run but the last is closed by its names or by its folders, so
  // the runs are no more than those close.
  if (index.name_count_ > kMaxEntries || index.folder_count_ > kMaxEntries ||
      index.run_count_ > index.name_count_ / kRunNames + index.folder_count_ / kRunFolders + 1) {
    return std::nullopt;
  }
  const uint64_t trigrams_at = runs_at + index.run_count_ * kRunEntrySize;
  if (index.trigram_count_ > (size - trigrams_at) / kTrigramEntrySize) return std::nullopt;
  const uint64_t postings_at = trigrams_at + index.trigram_count_ * kTrigramEntrySize;

  Reader in(bytes.data() + kHeaderSize, bytes.data() + folders_at);
  index.roots_.reserve(root_count);
  for (uint64_t i = 0; i < root_count; ++i) {
    uint64_t len = 0;
    std::string_view root;
    if (!in.varint(len) || !in.bytes(len, root) || !clean_folder(root)) return std::nullopt;
    index.roots_.emplace_back(root);
  }
  if (!in.done()) return std::nullopt;
  index.folders_ = bytes.substr(folders_at, folder_bytes);
  index.runs_ = bytes.data() + runs_at;
  index.trigrams_ = bytes.data() + trigrams_at;
  index.postings_ = bytes.substr(postings_at);
  return index;
}

bool NameIndex::sound_folder(std::string_view path, size_t shared) const {
  // The components that end before the shared bytes do were looked at in
  // the path they came from: the rest is, from the "/" before the first
  // that goes on past them.
  const size_t from = shared > 0 && shared <= path.size() ? path.rfind('/', shared - 1) : std::string_view::npos;
  const bool clean = from == std::string_view::npos ? clean_folder(path)
                     : from + 1 == path.size()      ? path == "/"
                                                    : clean_folder(path.substr(from));
  return clean && std::any_of(roots_.begin(), roots_.end(), [&](const std::string& r) { return inside_root(path, r); });
}

std::string_view NameIndex::run_bytes(size_t run) const {
  if (run >= run_count_) return {};
  const uint64_t begin = get_le(runs_ + run * kRunEntrySize, 8);
  const uint64_t end = run + 1 < run_count_ ? get_le(runs_ + (run + 1) * kRunEntrySize, 8) : folders_.size();
  if (begin > end || end > folders_.size()) return {};
  return folders_.substr(begin, end - begin);
}

std::string_view NameIndex::first_path(size_t run) const {
  Reader in(run_bytes(run));
  uint64_t shared = 1, len = 0;
  std::string_view path;
  if (!in.varint(shared) || shared != 0 || !in.varint(len) || !in.bytes(len, path)) return {};
  return path;
}

std::pair<size_t, size_t> NameIndex::runs_within(std::string_view folder) const {
  // Runs are in path order, and the paths that begin with `folder` (a
  // superset of those inside it) stand together: the range runs from the
  // run before the first that starts at or after `folder` (it may end
  // there) to the first that starts past them.
  auto partition = [&](auto&& before) {
    size_t lo = 0, hi = run_count_;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (before(first_path(mid))) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  size_t first = partition([&](std::string_view p) { return p < folder; });
  size_t last = partition([&](std::string_view p) { return p < folder || p.starts_with(folder); });
  return {first > 0 ? first - 1 : 0, std::max(first, last)};
}

std::optional<NameIndex::Postings> NameIndex::postings(uint32_t trigram) const {
  auto entry = [&](uint64_t i) { return trigrams_ + i * kTrigramEntrySize; };
  uint64_t lo = 0, hi = trigram_count_;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (get_le(entry(mid), 4) < trigram) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == trigram_count_ || get_le(entry(lo), 4) != trigram) return std::nullopt;
  const uint64_t begin = get_le(entry(lo) + 8, 8);
  const uint64_t end = lo + 1 < trigram_count_ ? get_le(entry(lo + 1) + 8, 8) : postings_.size();
  if (begin > end || end > postings_.size()) return Postings{};
  return Postings{static_cast<uint32_t>(get_le(entry(lo) + 4, 4)), postings_.substr(begin, end - begin)};
}

std::vector<size_t> NameIndex::runs_holding(const std::vector<std::string_view>& folded_words) const {
  std::vector<uint32_t> trigrams;
  for (std::string_view w : folded_words) {
    for (size_t i = 0; i + 3 <= w.size(); ++i) trigrams.push_back(trigram_at(w, i));
  }
  std::vector<size_t> runs;
  if (trigrams.empty()) {
    runs.resize(run_count_);
    for (size_t r = 0; r < runs.size(); ++r) runs[r] = r;
    return runs;
  }
  std::sort(trigrams.begin(), trigrams.end());
  trigrams.erase(std::unique(trigrams.begin(), trigrams.end()), trigrams.end());
  std::vector<Postings> lists;
  for (uint32_t t : trigrams) {
    auto p = postings(t);
    if (!p) return {};
    lists.push_back(*p);
  }
  // The rarest first: the others only thin out what it gives.
  std::sort(lists.begin(), lists.end(), [](const Postings& a, const Postings& b) { return a.runs < b.runs; });
  // Calls on_run for each run of a list, ascending and in range, until
  // the list ends or is not sound.
  auto each_run = [&](const Postings& list, auto&& on_run) {
    Reader in(list.bytes);
    uint64_t run = 0, step = 0;
    for (bool first = true; !in.done(); first = false) {
      if (!in.varint(step) || (!first && step == 0) || step >= run_count_ - run) return;
      run += step;
      on_run(static_cast<size_t>(run));
    }
  };
  each_run(lists[0], [&](size_t run) { runs.push_back(run); });
  for (size_t l = 1; l < lists.size() && !runs.empty(); ++l) {
    size_t kept = 0, at = 0;
    each_run(lists[l], [&](size_t run) {
      while (at < runs.size() && runs[at] < run) ++at;
      if (at < runs.size() && runs[at] == run) runs[kept++] = runs[at++];
    });
    runs.resize(kept);
  }
  return runs;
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
  auto folders = collect_index_folders(plan);
  // Straight to the file: the bytes of every disk's names are not held
  // beside the names themselves.
  auto written = write_state_file_with(
      path,
      [&](int fd) {
        FileSink sink(fd);
        encode_name_index(std::move(folders), plan.roots, started, sink);
        return sink.finish();
      },
      "tmp", 0600);
  return written.ok();
}

bool index_matches_plan(const NameIndex& index, const SearchPlan& plan) {
  auto a = index.roots();
  auto b = plan.roots;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace tw::find
