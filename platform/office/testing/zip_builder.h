// Builds ZIP archives in memory for tests and fuzz seeds: well-formed ones,
// and ones with exactly the fault a test needs (a wrong offset, a size that
// runs past the data, a data descriptor, a count that lies).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tw::testing {

inline std::string deflate_raw(std::string_view data, int level = 9) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

struct ZipItem {
  std::string name;
  std::string data;                // the entry's uncompressed bytes
  uint16_t method = 8;             // 8 deflates `data`; any other stores it as it is
  std::optional<std::string> raw;  // bytes written as the entry's data in place of the above
  bool descriptor = false;         // sizes in a data descriptor; zero in the local header
  std::string local_extra;
  std::optional<uint32_t> compressed_size;  // in the central header
  std::optional<uint32_t> local_offset;     // in the central header
  std::optional<uint16_t> local_name_length;
  std::optional<uint32_t> declared_size;  // uncompressed size in the central header
};

class ZipBuilder {
 public:
  ZipBuilder& add(ZipItem item) {
    items_.push_back(std::move(item));
    return *this;
  }
  ZipBuilder& add(std::string name, std::string data, uint16_t method = 8) {
    ZipItem item;
    item.name = std::move(name);
    item.data = std::move(data);
    item.method = method;
    return add(std::move(item));
  }
  std::string comment;
  std::optional<uint16_t> total;              // the entry count in the end record
  std::optional<uint32_t> directory_offset;  // in the end record
  std::string prefix;                         // bytes before the first entry

  std::string build() const {
    std::string out = prefix;
    std::string dir;
    for (const auto& item : items_) {
      std::string body = item.raw ? *item.raw : item.method == 8 ? deflate_raw(item.data) : item.data;
      uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                                 static_cast<uInt>(item.data.size())));
      uint32_t offset = static_cast<uint32_t>(out.size());
      uint16_t flags = item.descriptor ? 8 : 0;
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, flags);
      put16(out, item.method);
      put32(out, 0);  // time and date
      put32(out, item.descriptor ? 0 : crc);
      put32(out, item.descriptor ? 0 : static_cast<uint32_t>(body.size()));
      put32(out, item.descriptor ? 0 : static_cast<uint32_t>(item.data.size()));
      put16(out, item.local_name_length.value_or(static_cast<uint16_t>(item.name.size())));
      put16(out, static_cast<uint16_t>(item.local_extra.size()));
      out += item.name;
      out += item.local_extra;
      out += body;
      if (item.descriptor) {
        put32(out, 0x08074b50);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(body.size()));
        put32(out, static_cast<uint32_t>(item.data.size()));
      }
      put32(dir, 0x02014b50);
      put16(dir, 20);
      put16(dir, 20);
      put16(dir, flags);
      put16(dir, item.method);
      put32(dir, 0);
      put32(dir, crc);
      put32(dir, item.compressed_size.value_or(static_cast<uint32_t>(body.size())));
      put32(dir, item.declared_size.value_or(static_cast<uint32_t>(item.data.size())));
      put16(dir, static_cast<uint16_t>(item.name.size()));
      put16(dir, 0);  // extra
      put16(dir, 0);  // comment
      put16(dir, 0);  // disk
      put16(dir, 0);  // internal attributes
      put32(dir, 0);  // external attributes
      put32(dir, item.local_offset.value_or(offset));
      dir += item.name;
    }
    uint32_t dir_at = static_cast<uint32_t>(out.size());
    out += dir;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    uint16_t count = total.value_or(static_cast<uint16_t>(items_.size()));
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<uint32_t>(dir.size()));
    put32(out, directory_offset.value_or(dir_at));
    put16(out, static_cast<uint16_t>(comment.size()));
    out += comment;
    return out;
  }

 private:
  static void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, static_cast<uint16_t>(v >> 16));
  }
  std::vector<ZipItem> items_;
};

}  // namespace tw::testing
