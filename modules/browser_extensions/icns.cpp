/*
 * Walks the entries of an ICNS file once to pick the PNG image to show, and turns a bundle's icon
 * name into a file name. An entry is a four-byte tag, a big-endian length that includes these
 * eight header bytes, and the data. The choice is kept as a view into the input and copied only on
 * return.
 */
#include "modules/browser_extensions/icns.h"

#include <cstdint>

#include "modules/browser_extensions/extension_scanner.h"

namespace tw {

namespace {

struct IcnsType {
  std::string_view tag;
  unsigned size;
};

constexpr IcnsType kTypes[] = {
    {"icp4", 16}, {"icp5", 32}, {"icp6", 64},   {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
    {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
};

uint32_t be32(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

}  // namespace

// Once 64 or more is held, only a smaller size that is still at least 64 replaces it: 256 gives
// way to 64 but not to 32. The strict comparisons keep the first of equal sizes.
bool better_icon_size(unsigned taken, unsigned candidate) {
  if (taken >= 64) return candidate >= 64 && candidate < taken;
  return candidate > taken;
}

std::optional<std::string> choose_icns_png(std::string_view data) {
  if (data.size() < 16 || !data.starts_with("icns")) return std::nullopt;
  std::optional<std::string_view> best;
  unsigned best_size = 0;
  size_t at = 8;
  while (data.size() - at >= 8) {
    std::string_view tag = data.substr(at, 4);
    uint32_t length = be32(data, at + 4);
    // Stops at an entry that claims more than is left, which also keeps "at" within the data, so
    // the unsigned subtraction in the loop condition cannot wrap.
    if (std::max<uint64_t>(length, 8) > data.size() - at) break;
    if (length >= 12 && data.substr(at + 8, 4) == "\x89PNG") {
      for (const IcnsType& t : kTypes) {
        if (t.tag != tag) continue;
        if (!best || better_icon_size(best_size, t.size)) {
          best = data.substr(at + 8, length - 8);
          best_size = t.size;
        }
        break;
      }
    }
    // A shorter length would not even step over the header, and with 0 the loop would never end.
    if (length < 8) break;
    at += length;
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

std::optional<std::string> icns_file_name(std::string_view name) {
  if (!scanner_internal::safe_file_name(name)) return std::nullopt;
  std::string file(name);
  if (!file.ends_with(".icns")) file += ".icns";
  return file;
}

}  // namespace tw
