// Decoding the WebP images of pet forms (lossy, lossless and extended files).
// Every frame of a form carries transparency, so an image without an alpha
// channel is refused.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/pet_view/pet_types.h"

namespace tw {

// 8-bit RGBA with straight alpha, row by row, width × height × 4 bytes.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// "error.pet.image" {detail: the decoder's text, or "no alpha channel"}.
Result<DecodedImage> decode_webp(std::string_view bytes);

// The image decoded straight to a size (scaled while decoding) and to
// premultiplied native-endian ARGB, ready to draw; the same errors.
Result<PetImageRef> decode_webp_to(std::string_view bytes, uint32_t width, uint32_t height);

}  // namespace tw
