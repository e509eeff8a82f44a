// The name index: every folder that a search over all disks walks, with
// the names in it, kept in one file under the user's cache folder so that a
// name search answers without walking, and reads only the parts of the file
// that can hold its hits.
//
// The file, all numbers little-endian or LEB128 varints ("v"):
//   header  "TWNAMEIX" u32 version u32 root_count i64 built_at (unix seconds)
//           u64 folder_count u64 name_count u64 run_count u64 trigram_count
//           u64 folders_at u64 runs_at (offsets in the file)
//   roots   root_count times: v length, bytes (absolute paths)
//   folders at folders_at, sorted by path, in runs (a run closes after the
//           folder that brings it to kRunNames names, or after kRunFolders
//           folders), each folder:
//           v shared (bytes shared with the previous folder's path; 0 at the
//           start of each run), v suffix length, suffix bytes,
//           v mtime (nanoseconds since 1970, zigzag-coded), v name count,
//           v bytes of the names,
//           names: v (folded length << 2 | original follows << 1 | is folder),
//           the folded name (see text_fold.h), when the name folds to other
//           bytes than its own v length and the name itself, and last v its
//           modification time (nanoseconds since 1970) as the step from the
//           one before it (the folder's for the first), zigzag-coded: a
//           search ranks the names it finds by it without a system call each
//           (a varint that holds a time, or a step between two, may take
//           up to 128 bits: see file_time.h)
//   runs    at runs_at, run_count times: u64 offset of the run's first folder
//           from folders_at (ascending)
//   trigrams trigram_count times, by ascending trigram: u32 trigram (three
//           bytes of a folded name, the first in bits 16-23), u32 run count,
//           u64 offset of its runs from the postings' start (ascending)
//   postings each trigram's runs, ascending: v first run, then v the step to
//           each next one; a trigram's list ends where the next one begins
// The file ends with the last list.
//
// Anyone could leave a file at that path, so a file is used only when it is
// a regular file of this user that nobody else may write. Opening it checks
// only the header, its counts against the bytes they would take (before
// anything is kept for them) and against what the disks of a machine hold,
// the sections' bounds and the roots; a search
// then reads the runs and lists it needs, every read in bounds, and stops a
// run or a list at the first record that is not sound. What it hands out is
// checked as it goes: each folder a clean absolute path inside a root, each
// name a single path component. The writer leaves out any other name.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/search/tool/file_time.h"
#include "platform/search/tool/search_plan.h"

namespace tw::find {

inline constexpr std::string_view kIndexMagic = "TWNAMEIX";
inline constexpr uint32_t kIndexVersion = 4;
// A run is what a search reads or skips as one: small enough that a trigram
// seldom found in a name seldom comes with a run that holds no hit.
inline constexpr size_t kRunNames = 64;
inline constexpr size_t kRunFolders = 256;
// An index older than this is rebuilt after a query has used it.
inline constexpr int64_t kIndexFreshSeconds = 60;
// Whether an index built (or written) at `when` is fresh at `now`, both in
// seconds since 1970: at most kIndexFreshSeconds old, and not from the
// future. Any time a header or a file system holds is taken.
bool index_is_fresh(int64_t when, int64_t now);

struct IndexedName {
  std::string name;
  bool is_dir = false;
  FileTime mtime_ns = 0;
};

// One folder as a walk lists it: the names packed into one string, since an
// index of every disk holds millions of them.
struct IndexedFolder {
  IndexedFolder() = default;
  IndexedFolder(std::string path, FileTime mtime_ns, std::initializer_list<IndexedName> names = {});
  void add(std::string_view name, bool is_dir, FileTime mtime_ns);

  std::string path;
  FileTime mtime_ns = 0;
  // Each name: v (length << 1 | is folder), bytes, v its modification time
  // as the zigzag-coded step from the name before it (from 0 for the first).
  std::string names;
  uint64_t name_count = 0;
  FileTime last_name_mtime_ns = 0;
};

// Lists the plan's folders with the parallel walk, each name with its
// modification time (a name gone before its time is read is left out),
// stopping early, with what was listed so far, once `stop` is set.
std::vector<IndexedFolder> collect_index_folders(const SearchPlan& plan, const std::atomic<bool>* stop = nullptr);

// Where the encoder's bytes go: appended in order; `patch` writes over
// bytes already appended (the header, once the counts are known).
class IndexSink {
 public:
  virtual ~IndexSink() = default;
  virtual void append(std::string_view bytes) = 0;
  virtual void patch(uint64_t at, std::string_view bytes) = 0;
};

// Encodes the folders (sorting them, and giving each one's names up as it
// is written).
void encode_name_index(std::vector<IndexedFolder> folders, const std::vector<std::string>& roots, int64_t built_at,
                       IndexSink& out);
// The file's bytes.
std::string encode_name_index(std::vector<IndexedFolder> folders, const std::vector<std::string>& roots,
                              int64_t built_at);

namespace index_internal {

// Reads bounded input; every read fails once anything is out of bounds.
class Reader {
 public:
  Reader(const char* p, const char* end) : p_(p), end_(end) {}
  explicit Reader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}
  bool varint(uint64_t& v) {
    // Most are a byte long (lengths, heads, small steps), read inline.
    if (p_ < end_ && static_cast<unsigned char>(*p_) < 0x80) {
      v = static_cast<unsigned char>(*p_++);
      return true;
    }
    return long_varint(v);
  }
  // A varint of up to 128 bits: a time or a step between two.
  bool varint(FileTimeBits& v) {
    const char* start = p_;
    uint64_t low = 0;
    if (varint(low)) {
      v = low;
      return true;
    }
    p_ = start;
    return bytewise_varint(v);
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
  [[gnu::noinline]] bool long_varint(uint64_t& v) {
    // Times are steps in nanoseconds, most of them some bytes long: with
    // eight bytes at hand, a varint that ends in them is gathered from one
    // word, seven bits of each byte.
    if (end_ - p_ >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, p_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      if (const uint64_t ends = ~word & 0x8080808080808080u) {
        const int length = std::countr_zero(ends) / 8 + 1;
        uint64_t x = length == 8 ? word : word & ((uint64_t{1} << (8 * length)) - 1);
        x = ((x & 0x7f007f007f007f00u) >> 1) | (x & 0x007f007f007f007fu);
        x = ((x & 0x3fff00003fff0000u) >> 2) | (x & 0x00003fff00003fffu);
        x = ((x & 0x0fffffff00000000u) >> 4) | (x & 0x000000000fffffffu);
        v = x;
        p_ += length;
        return true;
      }
    }
    return bytewise_varint(v);
  }
  // A varint of as many bits as `Unsigned` holds, read a byte at a time;
  // one that holds more fails.
  template <typename Unsigned>
  bool bytewise_varint(Unsigned& v) {
    constexpr int bits = sizeof(Unsigned) * 8, last = (bits - 1) / 7 * 7;
    v = 0;
    for (int shift = 0; shift < bits; shift += 7) {
      if (p_ >= end_) return false;
      auto b = static_cast<unsigned char>(*p_++);
      if (shift == last && (b >> (bits - last)) != 0) return false;
      v |= static_cast<Unsigned>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

}  // namespace index_internal

// A checked index over bytes it does not own.
class NameIndex {
 public:
  // None unless the bytes hold a header of this version whose sections
  // fit the bytes, with sound roots.
  static std::optional<NameIndex> parse(std::string_view bytes);

  const std::vector<std::string>& roots() const { return roots_; }
  int64_t built_at() const { return built_at_; }
  uint64_t folder_count() const { return folder_count_; }
  uint64_t name_count() const { return name_count_; }
  // Runs of folders that can be read independently of each other.
  size_t run_count() const { return run_count_; }

  // A folder as stored: its path not yet checked.
  struct Record {
    std::string_view path;
    FileTime mtime_ns;
    std::string_view names;  // the encoded names, see for_each_name
    size_t shared;           // bytes of `path` shared with the folder before it in the run
  };
  // A folder whose path is a clean absolute path inside a root.
  using Folder = Record;

  // Calls on_record(const Record&) for each folder of run `run`, in order,
  // until it returns false or a record is not sound.
  template <typename F>
  void for_each_record(size_t run, F&& on_record) const;
  // The same, handing out only folders whose path is sound (and stopping at
  // the first that is not).
  template <typename F>
  void for_each_folder(size_t run, F&& on_folder) const;
  // Whether a stored path is one to hand out; its first `shared` bytes
  // may be those of a path known to be sound, which need no second look.
  bool sound_folder(std::string_view path, size_t shared = 0) const;

  // Calls on_name(std::string_view folded, std::string_view name, bool
  // is_dir, FileTime mtime_ns) for each name of a folder until it returns
  // false or a record is not sound. `name` is not checked (see clean_name);
  // `mtime_ns` is its modification time when the index was built.
  template <typename F>
  static void for_each_stored_name(const Record& folder, F&& on_name);
  // Calls on_name(std::string_view name, bool is_dir) for each name of a
  // folder that is a single path component (others are left out); on_name
  // returns false to stop.
  template <typename F>
  static void for_each_name(const Record& folder, F&& on_name);

  // The runs, ascending, that may hold a name whose folded form holds every
  // one of `folded_words`: those whose names hold each three-byte piece of
  // each word. A word shorter than three bytes narrows nothing.
  std::vector<size_t> runs_holding(const std::vector<std::string_view>& folded_words) const;
  // The runs [first, last) that may hold `folder` or folders inside it.
  std::pair<size_t, size_t> runs_within(std::string_view folder) const;
  // The path of run `run`'s first folder as stored (not checked), or "".
  // The folders of a run lie between its first path and the next run's.
  std::string_view first_path(size_t run) const;

 private:
  std::string_view run_bytes(size_t run) const;
  // The runs of one trigram, or none when it is not in the index.
  struct Postings {
    uint32_t runs = 0;
    std::string_view bytes;
  };
  std::optional<Postings> postings(uint32_t trigram) const;

  std::string_view bytes_;
  std::vector<std::string> roots_;
  int64_t built_at_ = 0;
  uint64_t folder_count_ = 0;
  uint64_t name_count_ = 0;
  uint64_t run_count_ = 0;
  uint64_t trigram_count_ = 0;
  std::string_view folders_;    // the folder records
  const char* runs_ = nullptr;  // run_count_ u64 offsets
  const char* trigrams_ = nullptr;
  std::string_view postings_;
};

// The index file: $XDG_CACHE_HOME/tidewell/names.idx, else
// ~/.cache/tidewell/names.idx; none without a home folder.
std::optional<std::string> name_index_path();

// An index file mapped into memory.
class MappedIndex {
 public:
  enum class Outcome { ok, missing, broken };
  MappedIndex() = default;
  MappedIndex(MappedIndex&& other) noexcept;
  MappedIndex& operator=(MappedIndex&& other) noexcept;
  ~MappedIndex();

  // Opens without following a link or blocking; refuses anything but a
  // regular file owned by this user and writable by nobody else, then
  // checks its header.
  static MappedIndex open(const std::string& path);

  Outcome outcome() const { return outcome_; }
  const NameIndex* index() const { return index_ ? &*index_ : nullptr; }

 private:
  Outcome outcome_ = Outcome::missing;
  void* map_ = nullptr;
  size_t size_ = 0;
  std::optional<NameIndex> index_;
};

// Builds the index of `plan` and writes it whole to `path` (mode 0600,
// folder 0700) through a temporary file and a rename. False on failure.
bool write_name_index(const std::string& path, const SearchPlan& plan);

// Whether the index covers `plan`'s roots exactly (the disks it was built
// over are the disks there are now).
bool index_matches_plan(const NameIndex& index, const SearchPlan& plan);

// Not empty, not "." or "..", without "/" or NUL.
bool clean_name(std::string_view name);

namespace index_internal {

// A signed time or step as an unsigned varint's value, small either way;
// the arithmetic wraps, so that any bytes read back give some time.
inline FileTimeBits zigzag(FileTime step) {
  const auto u = static_cast<FileTimeBits>(step);
  return (u << 1) ^ (0 - (u >> 127));
}
inline FileTime unzigzag(FileTimeBits v) { return static_cast<FileTime>((v >> 1) ^ (0 - (v & 1))); }
inline FileTime step_from(FileTime from, FileTime to) {
  return static_cast<FileTime>(static_cast<FileTimeBits>(to) - static_cast<FileTimeBits>(from));
}
inline FileTime step_by(FileTime from, FileTime step) {
  return static_cast<FileTime>(static_cast<FileTimeBits>(from) + static_cast<FileTimeBits>(step));
}

}  // namespace index_internal

// ---- implementation of the templates -------------------------------------

template <typename F>
void NameIndex::for_each_record(size_t run, F&& on_record) const {
  index_internal::Reader in(run_bytes(run));
  std::string path;
  bool first = true;
  while (!in.done()) {
    uint64_t shared = 0, suffix_len = 0, count = 0, names_len = 0;
    FileTimeBits mtime = 0;
    std::string_view suffix, names;
    if (!in.varint(shared) || (first && shared != 0) || shared > path.size() || !in.varint(suffix_len) ||
        !in.bytes(suffix_len, suffix) || !in.varint(mtime) || !in.varint(count) || !in.varint(names_len) ||
        !in.bytes(names_len, names)) {
      return;
    }
    first = false;
    path.resize(shared);
    path.append(suffix);
    if (!on_record(Record{path, index_internal::unzigzag(mtime), names, static_cast<size_t>(shared)})) return;
  }
}

template <typename F>
void NameIndex::for_each_folder(size_t run, F&& on_folder) const {
  // Every folder before the one at hand was sound, or the run stopped.
  for_each_record(run, [&](const Record& r) { return sound_folder(r.path, r.shared) && on_folder(r); });
}

template <typename F>
void NameIndex::for_each_stored_name(const Record& folder, F&& on_name) {
  index_internal::Reader in(folder.names);
  FileTime mtime = folder.mtime_ns;
  while (!in.done()) {
    uint64_t head = 0, raw_len = 0;
    FileTimeBits step = 0;
    std::string_view folded, raw;
    if (!in.varint(head) || !in.bytes(head >> 2, folded)) return;
    if (head & 2) {
      if (!in.varint(raw_len) || !in.bytes(raw_len, raw)) return;
    } else {
      raw = folded;
    }
    if (!in.varint(step)) return;
    mtime = index_internal::step_by(mtime, index_internal::unzigzag(step));
    if (!on_name(folded, raw, (head & 1) != 0, mtime)) return;
  }
}

template <typename F>
void NameIndex::for_each_name(const Record& folder, F&& on_name) {
  for_each_stored_name(folder, [&](std::string_view, std::string_view name, bool is_dir, FileTime) {
    return !clean_name(name) || on_name(name, is_dir);
  });
}

}  // namespace tw::find
