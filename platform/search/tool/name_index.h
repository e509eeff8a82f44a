// The name index: every folder that a search over all disks walks, with
// the names in it, kept in one file under the user's cache folder so that a
// name search answers without walking.
//
// The file, all numbers little-endian or LEB128 varints ("v"):
//   header  "TWNAMEIX" u32 version u32 root_count i64 built_at (unix seconds)
//           u64 folder_count u64 name_count
//   roots   root_count times: v length, bytes (absolute paths)
//   folders folder_count times, sorted by path:
//           v shared (bytes shared with the previous folder's path; 0 at each
//           run of kIndexRun folders), v suffix length, suffix bytes,
//           v mtime (nanoseconds), v name count, v bytes of the names,
//           names: v (length << 1 | is folder), bytes
// The file ends with the last folder. Anyone could leave a file at that
// path, so a file is used only when it is a regular file of this user that
// nobody else may write, and only after every count and length in it has
// been checked against the bytes left (before anything is kept for it), the
// roots found to be few, and each folder a clean absolute path inside a root.
// That each name is a single path component is checked as the names are
// read (for_each_name), spread over the threads of a search.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/search/tool/search_plan.h"

namespace tw::find {

inline constexpr std::string_view kIndexMagic = "TWNAMEIX";
inline constexpr uint32_t kIndexVersion = 1;
inline constexpr size_t kIndexRun = 256;
// An index older than this is rebuilt after a query has used it.
inline constexpr int64_t kIndexFreshSeconds = 60;

struct IndexedName {
  std::string name;
  bool is_dir = false;
};

struct IndexedFolder {
  std::string path;
  int64_t mtime_ns = 0;
  std::vector<IndexedName> names;
};

// Lists the plan's folders with the parallel walk (stopping early, with
// what was listed so far, once `stop` is set).
std::vector<IndexedFolder> collect_index_folders(const SearchPlan& plan, const std::atomic<bool>* stop = nullptr);

// The file's bytes; sorts the folders.
std::string encode_name_index(std::vector<IndexedFolder> folders, const std::vector<std::string>& roots,
                              int64_t built_at);

// A checked index over bytes it does not own.
class NameIndex {
 public:
  // None unless the bytes are a whole, well-formed index of this version.
  static std::optional<NameIndex> parse(std::string_view bytes);

  const std::vector<std::string>& roots() const { return roots_; }
  int64_t built_at() const { return built_at_; }
  uint64_t folder_count() const { return folder_count_; }
  uint64_t name_count() const { return name_count_; }
  // Runs of folders that can be read independently of each other.
  size_t run_count() const { return runs_.size(); }

  struct Folder {
    std::string_view path;
    int64_t mtime_ns;
    std::string_view names;  // the encoded names, see for_each_name
  };
  // Calls on_folder(const Folder&) for each folder of run `run`, in order;
  // on_folder returns false to stop.
  template <typename F>
  void for_each_folder(size_t run, F&& on_folder) const;
  // Calls on_name(std::string_view name, bool is_dir) for each name of a
  // folder that is a single path component (others are left out); on_name
  // returns false to stop.
  template <typename F>
  static void for_each_name(std::string_view names, F&& on_name);

 private:
  std::string_view bytes_;
  std::vector<std::string> roots_;
  int64_t built_at_ = 0;
  uint64_t folder_count_ = 0;
  uint64_t name_count_ = 0;
  std::vector<size_t> runs_;  // offset of each run's first folder
  size_t end_ = 0;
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
  // checks it whole.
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

// ---- implementation of the templates -------------------------------------

namespace index_internal {

// Reads a varint that parse() has already checked.
inline uint64_t read_varint(const char*& p) {
  uint64_t v = 0;
  int shift = 0;
  while (true) {
    auto b = static_cast<unsigned char>(*p++);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
    shift += 7;
  }
}

}  // namespace index_internal

template <typename F>
void NameIndex::for_each_folder(size_t run, F&& on_folder) const {
  using index_internal::read_varint;
  const char* p = bytes_.data() + runs_[run];
  const char* end = bytes_.data() + (run + 1 < runs_.size() ? runs_[run + 1] : end_);
  std::string path;
  while (p < end) {
    size_t shared = read_varint(p);
    size_t suffix = read_varint(p);
    path.resize(shared);
    path.append(p, suffix);
    p += suffix;
    auto mtime = static_cast<int64_t>(read_varint(p));
    (void)read_varint(p);  // the name count
    size_t names = read_varint(p);
    if (!on_folder(Folder{path, mtime, std::string_view(p, names)})) return;
    p += names;
  }
}

template <typename F>
void NameIndex::for_each_name(std::string_view names, F&& on_name) {
  const char* p = names.data();
  const char* end = p + names.size();
  while (p < end) {
    uint64_t head = index_internal::read_varint(p);
    std::string_view name(p, head >> 1);
    p += name.size();
    if (clean_name(name) && !on_name(name, (head & 1) != 0)) return;
  }
}

}  // namespace tw::find
