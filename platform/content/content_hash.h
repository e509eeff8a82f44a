// Hashing of file contents for the duplicate finder: BLAKE3 over a file's
// sample (its length, first and last 64 KiB) or over its whole contents, and
// the identity of the storage a file shares with its clones.
//
// Files are opened without following a symbolic link and without blocking (a
// FIFO or device swapped in for a file never stalls a reader), and are read
// only when the open descriptor shows a regular file of the expected length.
// Clone identities come from the file's extent map (FIEMAP): a file whose
// first extent is shared with another file carries an id made of its device
// and that extent's physical address; on file systems without shared extents
// no file has one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

using Digest = std::array<uint8_t, 32>;

// BLAKE3 of a byte string, and a digest as 64 lower-case hex digits.
Digest blake3_of(std::string_view bytes);
std::string digest_hex(const Digest& digest);

inline constexpr size_t SAMPLE_BYTES = 65536;
// Full hashes read in 256 KiB chunks: large enough for few system calls,
// small enough that the copy from the page cache and the hashing stay within
// the CPU's caches (1 MiB chunks measured up to several times slower here).
inline constexpr size_t FULL_HASH_CHUNK = 262144;

// A file as lstat sees it (no link followed); none when lstat fails.
struct FileState {
  bool regular = false;
  uint64_t length = 0;  // st_size
  uint64_t device = 0;
  uint64_t inode = 0;
};
std::optional<FileState> file_state(const std::string& path);

// A file opened for reading (O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) that fstat
// shows as a regular file of the expected length.
class ContentFile {
 public:
  static std::optional<ContentFile> open(const std::string& path, uint64_t expected_length);
  ContentFile(ContentFile&& other) noexcept : fd_(other.fd_), length_(other.length_), device_(other.device_) {
    other.fd_ = -1;
  }
  ContentFile& operator=(ContentFile&&) = delete;
  ~ContentFile();

  int fd() const { return fd_; }
  uint64_t length() const { return length_; }
  uint64_t device() const { return device_; }

 private:
  ContentFile(int fd, uint64_t length, uint64_t device) : fd_(fd), length_(length), device_(device) {}
  int fd_;
  uint64_t length_;
  uint64_t device_;
};

// BLAKE3 over the length (8 bytes, little-endian), the first 64 KiB, then the
// last 64 KiB of a file over 128 KiB, or the rest of one over 64 KiB. None
// when the file cannot be opened as expected or a read fails.
std::optional<Digest> hash_file_sample(const std::string& path, uint64_t expected_length);

struct FullHash {
  Digest digest{};
  std::optional<uint64_t> clone_id;
};

// BLAKE3 over the whole contents, read in chunks; each chunk's length is
// added to `bytes_done`. None when the file cannot be opened as expected, a
// read fails, the length changed while it was read, or `cancel` is set
// (checked before the first read and after every chunk).
std::optional<FullHash> hash_file_full(const std::string& path, uint64_t expected_length,
                                       const std::atomic<bool>& cancel, std::atomic<uint64_t>& bytes_done);

// The clone identity of an open file, or none (no shared first extent, or
// the file system keeps no extent map).
std::optional<uint64_t> clone_id_of(const ContentFile& file);

}  // namespace tw
