/*
 * Computes BLAKE3 digests of files, either of a cheap sample or of the whole contents, and derives
 * an id for storage that clones share. Both file hashes go through ContentFile::open, which checks
 * the opened descriptor and not the path, and the object closes it on every way out. The full hash
 * takes the clone id from that same descriptor, so digest and id describe one file. Failures come
 * back as none, without their cause. Full hashes can run on several threads at once, as each has
 * its own buffer and the cancel flag and progress counter are atomic.
 */
#include "platform/content/content_hash.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "blake3.h"

namespace tw {

namespace {

// Reads until `len` bytes are in or the file ends; -1 on a read error.
ssize_t read_full_at(int fd, uint8_t* buf, size_t len, uint64_t offset) {
  size_t got = 0;
  while (got < len) {
    // pread may deliver less than was asked, hence the loop. It takes its own offset and leaves
    // the descriptor's position alone, so the order of the sample's reads does not matter.
    ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The file ended early; the caller sees it by the short count.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

Digest finish(const blake3_hasher& h) {
  Digest out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

// One read buffer per pool thread, so hashing thousands of files allocates
// (and faults in) the buffer once per thread.
uint8_t* chunk_buffer() {
  // The next full hash on the same thread overwrites the contents, so nothing may keep the pointer
  // for later use.
  thread_local std::unique_ptr<uint8_t[]> buffer;
  // Plain new[] leaves the bytes uninitialised, where make_unique would first zero the whole
  // chunk.
  if (!buffer) buffer.reset(new uint8_t[FULL_HASH_CHUNK]);
  return buffer.get();
}

}  // namespace

Digest blake3_of(std::string_view bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  return finish(h);
}

std::string digest_hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : digest) {
    // The high half comes first: 0xa5 becomes "a5".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::optional<FileState> file_state(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileState{S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino)};
}

std::optional<ContentFile> ContentFile::open(const std::string& path, uint64_t expected_length) {
  // O_NONBLOCK: a FIFO swapped in for the file opens at once instead of
  // waiting for a writer, and is then refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // No ContentFile owns the descriptor yet, so a refusal has to close it by hand.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != expected_length) {
    ::close(fd);
    return std::nullopt;
  }
  return ContentFile(fd, static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_dev));
}

ContentFile::~ContentFile() {
  // A moved-from object holds -1 and closes nothing, so the descriptor is closed once.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Digest> hash_file_sample(const std::string& path, uint64_t expected_length) {
  auto file = ContentFile::open(path, expected_length);
  if (!file) return std::nullopt;
  const uint64_t size = file->length();
  uint8_t buf[SAMPLE_BYTES];
  blake3_hasher h;
  blake3_hasher_init(&h);
  uint8_t le[8];
  // Shifting fixes the byte order whatever the machine's own: 65537 is stored as 01 00 01 and five
  // zero bytes. With the length hashed first, files of different sizes feed different input even
  // when their sampled bytes agree.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(size >> (8 * i));
  blake3_hasher_update(&h, le, sizeof le);

  ssize_t head = read_full_at(file->fd(), buf, SAMPLE_BYTES, 0);
  if (head < 0) return std::nullopt;
  blake3_hasher_update(&h, buf, static_cast<size_t>(head));
  // Of 200000 bytes the tail starts at 134464 and the middle is skipped. Of 100000 bytes the other
  // branch reads the 34464 left after the head. At exactly 131072 that branch still covers the
  // whole file, and no byte is hashed twice.
  if (size > 2 * SAMPLE_BYTES) {
    ssize_t tail = read_full_at(file->fd(), buf, SAMPLE_BYTES, size - SAMPLE_BYTES);
    if (tail < 0) return std::nullopt;
    blake3_hasher_update(&h, buf, static_cast<size_t>(tail));
  } else if (size > SAMPLE_BYTES) {
    ssize_t rest = read_full_at(file->fd(), buf, SAMPLE_BYTES, static_cast<uint64_t>(head));
    if (rest < 0) return std::nullopt;
    blake3_hasher_update(&h, buf, static_cast<size_t>(rest));
  }
  return finish(h);
}

std::optional<FullHash> hash_file_full(const std::string& path, uint64_t expected_length,
                                       const std::atomic<bool>& cancel, std::atomic<uint64_t>& bytes_done) {
  auto file = ContentFile::open(path, expected_length);
  if (!file) return std::nullopt;
  if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
  ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  uint8_t* buf = chunk_buffer();
  blake3_hasher h;
  blake3_hasher_init(&h);
  uint64_t total = 0;
  while (true) {
    ssize_t n = ::read(file->fd(), buf, FULL_HASH_CHUNK);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    blake3_hasher_update(&h, buf, static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
    // Counted at once, so the bytes of a file that is later cancelled or refused stay in the
    // progress. Relaxed order is enough, since neither the counter nor the flag guards other data.
    bytes_done.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
  }
  // A file that grew or shrank while it was read is not the file that was
  // grouped by its length.
  if (total != file->length()) return std::nullopt;
  return FullHash{finish(h), clone_id_of(*file)};
}

std::optional<uint64_t> clone_id_of(const ContentFile& file) {
  // One extent is enough: clones share their first one.
  alignas(struct fiemap) unsigned char storage[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
  // The storage holds the header and room for one extent behind it, and starts zeroed so that the
  // request's flags and reserved fields are 0.
  auto* map = reinterpret_cast<struct fiemap*>(storage);
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = 1;
  // A file without extents, such as an empty one, ends here too.
  if (::ioctl(file.fd(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents < 1) return std::nullopt;
  const struct fiemap_extent& e = map->fm_extents[0];
  // An extent of unknown location has no physical address to compare.
  if (!(e.fe_flags & FIEMAP_EXTENT_SHARED) || (e.fe_flags & FIEMAP_EXTENT_UNKNOWN)) return std::nullopt;
  // The product spreads the device number over 64 bits, so that the same address on two devices
  // gives different ids.
  uint64_t id = e.fe_physical ^ (file.device() * 0x9E3779B97F4A7C15ull);
  // Keeps 0 from ever being an id.
  return id == 0 ? 1 : id;
}

}  // namespace tw
