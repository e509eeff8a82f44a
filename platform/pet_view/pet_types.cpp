/*
 * Converts decoded pixels into the premultiplied words that Cairo draws.
 */
#include "platform/pet_view/pet_types.h"

#include <algorithm>

namespace tw {

PetImageRef premultiply_rgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  auto image = std::make_shared<PetImage>();
  image->width = width;
  image->height = height;
  // With too few bytes, the remaining pixels stay zero, which is transparent.
  const size_t n = std::min<size_t>(size_t{width} * height, rgba.size() / 4);
  image->argb.resize(size_t{width} * height);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &rgba[i * 4];
    uint32_t a = p[3];
    // For c = 200 and a = 128 this gives 25727 / 255 = 100.
    auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
    image->argb[i] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
  }
  return image;
}

}  // namespace tw
