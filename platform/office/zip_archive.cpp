#include "platform/office/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/message.h"
#include "core/utf8.h"
#include "platform/office/utf8_text.h"

namespace tw {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kMaxCommentSize = 65535;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;

// Little-endian reads; callers have checked that the bytes are there.
uint16_t u16_at(std::string_view b, uint64_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32_at(std::string_view b, uint64_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Whether [at, at + len) lies within `size` bytes, without overflow: the
// operands come from the archive, so the sum is never formed unchecked.
bool within(uint64_t size, uint64_t at, uint64_t len) { return at <= size && len <= size - at; }

std::string_view strip_leading_slashes(std::string_view name) {
  while (!name.empty() && name[0] == '/') name.remove_prefix(1);
  return name;
}

}  // namespace

std::optional<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files go on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) <= kMaxFileSize;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    while (ok && have < bytes.size()) {
      ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) break;  // a file that shrank is read as it now is
      if (got < 0) {
        ok = false;
        break;
      }
      have += static_cast<size_t>(got);
    }
    bytes.resize(have);
    // A file that grew since fstat is refused rather than read without bound.
    char extra;
    ssize_t got;
    do got = ::read(fd, &extra, 1);
    while (got < 0 && errno == EINTR);
    if (got != 0) ok = false;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return index(std::move(bytes));
}

std::optional<ZipArchive> ZipArchive::index(std::string bytes) {
  const std::string_view b = bytes;
  const uint64_t size = b.size();
  if (size < kEndRecordSize) return std::nullopt;

  // The end record is the last one found: 22 bytes plus a comment of up to
  // 65535 bytes from the end.
  uint64_t lowest = size - kEndRecordSize > kMaxCommentSize ? size - kEndRecordSize - kMaxCommentSize : 0;
  std::optional<uint64_t> end_at;
  for (uint64_t at = size - kEndRecordSize;; --at) {
    if (u32_at(b, at) == kEndSignature) {
      end_at = at;
      break;
    }
    if (at == lowest) break;
  }
  if (!end_at) return std::nullopt;

  const uint64_t total = u16_at(b, *end_at + 10);
  uint64_t at = u32_at(b, *end_at + 16);

  ZipArchive archive;
  archive.names_.reserve(total);
  archive.entries_.reserve(total);
  for (uint64_t i = 0; i < total; ++i) {
    if (!within(size, at, kCentralHeaderSize) || u32_at(b, at) != kCentralSignature) return std::nullopt;
    const uint64_t name_len = u16_at(b, at + 28);
    const uint64_t extra_len = u16_at(b, at + 30);
    const uint64_t comment_len = u16_at(b, at + 32);
    if (!within(size, at + kCentralHeaderSize, name_len)) return std::nullopt;
    ZipEntry entry;
    entry.method = u16_at(b, at + 10);
    entry.compressed_size = u32_at(b, at + 20);
    entry.local_header_offset = u32_at(b, at + 42);
    entry.size = u32_at(b, at + 24);
    std::string name = lossy_utf8(b.substr(at + kCentralHeaderSize, name_len));
    archive.names_.push_back(name);
    archive.entries_.insert_or_assign(std::move(name), entry);
    // The next header follows the name, extra field and comment; if those run
    // past the data, the next check refuses it (or the loop has ended).
    at += kCentralHeaderSize + name_len + extra_len + comment_len;
  }
  archive.bytes_ = std::move(bytes);
  return archive;
}

const ZipEntry* ZipArchive::entry(std::string_view name) const {
  auto it = entries_.find(strip_leading_slashes(name));
  return it == entries_.end() ? nullptr : &it->second;
}

bool ZipArchive::read_into(std::string_view name, uint64_t cap, std::string& out) const {
  const ZipEntry* e = entry(name);
  if (!e) return false;
  const std::string_view b = bytes_;
  const uint64_t size = b.size();
  const uint64_t at = e->local_header_offset;
  if (!within(size, at, kLocalHeaderSize) || u32_at(b, at) != kLocalSignature) return false;
  // The data's start comes from the local header's own name and extra
  // lengths, not from the directory's.
  const uint64_t data_at = at + kLocalHeaderSize + u16_at(b, at + 26) + u16_at(b, at + 28);
  if (!within(size, data_at, e->compressed_size)) return false;
  std::string_view data = b.substr(data_at, e->compressed_size);
  switch (e->method) {
    case 0:
      if (data.size() > cap) return false;
      out.assign(data);
      return true;
    case 8:
      return inflate_raw_into(data, cap, e->size, out);
    default:
      return false;
  }
}

bool ZipArchive::read_text_into(std::string_view name, uint64_t cap, std::string& out) const {
  if (!read_into(name, cap, out)) return false;
  if (!valid_utf8(out)) out = lossy_utf8(out);
  return true;
}

std::optional<std::string> ZipArchive::read(std::string_view name, uint64_t cap) const {
  std::string out;
  if (!read_into(name, cap, out)) return std::nullopt;
  if (out.size() < out.capacity() / 2) out.shrink_to_fit();  // a declared size that lied high
  return out;
}

std::optional<std::string> ZipArchive::read_text(std::string_view name, uint64_t cap) const {
  std::string out;
  if (!read_text_into(name, cap, out)) return std::nullopt;
  if (out.size() < out.capacity() / 2) out.shrink_to_fit();
  return out;
}

std::optional<std::string> inflate_raw(std::string_view data, uint64_t cap, uint64_t size_hint) {
  std::string out;
  if (!inflate_raw_into(data, cap, size_hint, out)) return std::nullopt;
  return out;
}

bool inflate_raw_into(std::string_view data, uint64_t cap, uint64_t size_hint, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  // zlib counts in 32-bit units, so input and output are handed over in
  // slices; the output buffer grows by doubling but never beyond the cap.
  constexpr uint64_t kSlice = 1u << 30;
  out.clear();
  // A declared size may lie either way: it only picks the first buffer, which
  // the cap bounds and which grows when the stream holds more. Deflate cannot
  // expand its input more than about 1032 times, so a small entry that claims
  // a large size gets a small buffer.
  const uint64_t most = data.size() * 1032 + 64;
  const uint64_t guess = std::min(most, size_hint ? size_hint : std::max<uint64_t>(data.size() * 4, 64 << 10));
  out.resize(static_cast<size_t>(std::min(cap, guess)));
  uint64_t in_used = 0, produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && in_used < data.size()) {
      uint64_t n = std::min<uint64_t>(data.size() - in_used, kSlice);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_used));
      zs.avail_in = static_cast<uInt>(n);
      in_used += n;
    }
    if (produced == out.size()) {
      if (produced == cap) {
        // The cap is reached: the stream must end without one more byte.
        unsigned char probe;
        zs.next_out = &probe;
        zs.avail_out = 1;
        int rc = inflate(&zs, Z_NO_FLUSH);
        if (zs.avail_out == 0) return false;  // more output than the cap allows
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        return false;  // damaged, or the input ended inside the stream
      }
      out.resize(static_cast<size_t>(std::min<uint64_t>(cap, std::max<uint64_t>(out.size() * 2, 4096))));
    }
    uint64_t room = std::min<uint64_t>(out.size() - produced, kSlice);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR here means no progress with room to write: the input ended
    // inside the stream. The rest are damaged data or no memory.
    if (rc != Z_OK) return false;
  }
  out.resize(static_cast<size_t>(produced));
  return true;
}

}  // namespace tw
