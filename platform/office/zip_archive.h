// A read-only ZIP container reader that holds the whole archive in memory and
// hands out single entries by name. Stored and deflated entries are read;
// every other method, encryption and ZIP64 records are not. Every offset and
// length taken from the archive is checked against its bytes before use, and
// an entry is never inflated past the caller's cap. Problems give none,
// without a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw {

struct ZipEntry {
  uint64_t compressed_size = 0;
  uint64_t local_header_offset = 0;
  uint16_t method = 0;
  // The size the directory declares after decompression: a hint for sizing
  // buffers, never trusted as a bound.
  uint64_t size = 0;
};

class ZipArchive {
 public:
  // Archives larger than this are refused by open without being read.
  static constexpr uint64_t kMaxFileSize = 64ull << 20;

  // Reads a regular file (symbolic links followed) of at most kMaxFileSize
  // bytes and indexes it.
  static std::optional<ZipArchive> open(const std::filesystem::path& path);
  // Takes the archive's bytes and reads its central directory; none when the
  // directory cannot be read whole. No size limit of its own.
  static std::optional<ZipArchive> index(std::string bytes);

  // One name per central-directory header, in directory order, as written
  // (invalid UTF-8 replaced); a repeated name is listed each time.
  const std::vector<std::string>& names() const { return names_; }
  // The entry under `name` (later headers win), leading "/" ignored.
  const ZipEntry* entry(std::string_view name) const;

  // The entry's uncompressed bytes, or none when it is missing, damaged,
  // stored with a method other than 0 and 8, or larger than `cap` bytes.
  std::optional<std::string> read(std::string_view name, uint64_t cap) const;
  // read, then the bytes as UTF-8 with invalid sequences replaced.
  std::optional<std::string> read_text(std::string_view name, uint64_t cap) const;

  // The same into `out`, reusing its storage, so one buffer can serve part
  // after part (fresh memory for each large part costs more than inflating
  // it). False where the above give none; `out` is then unspecified.
  bool read_into(std::string_view name, uint64_t cap, std::string& out) const;
  bool read_text_into(std::string_view name, uint64_t cap, std::string& out) const;

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  ZipArchive() = default;

  std::string bytes_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, ZipEntry, NameHash, std::equal_to<>> entries_;
};

// Inflates a raw deflate stream (no zlib header) into at most `cap` bytes;
// none when the stream is damaged or truncated, or would produce more.
// `size_hint`, when not 0, is the expected output size (from the archive's
// directory): the buffer starts there, bounded by the cap.
std::optional<std::string> inflate_raw(std::string_view data, uint64_t cap, uint64_t size_hint = 0);
bool inflate_raw_into(std::string_view data, uint64_t cap, uint64_t size_hint, std::string& out);

}  // namespace tw
