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

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size the file's header gives, read without decoding anything, so that
// a picture too large to take is refused before it costs any memory (a few
// bytes may claim 16383 × 16383 pixels, a gigabyte decoded). The errors of
// decode_webp but "image too large".
Result<ImageSize> webp_size(std::string_view bytes);

// "error.pet.image" {detail: the decoder's text, "no alpha channel", or
// "image too large" when the header claims a side longer than `max_side`,
// which is refused before decoding}.
Result<DecodedImage> decode_webp(std::string_view bytes, uint32_t max_side);

// The image decoded straight to a size (scaled while decoding) and to
// premultiplied native-endian ARGB, ready to draw; the same errors (the
// decoder works at the picture's own size first, so that is bounded too).
Result<PetImageRef> decode_webp_to(std::string_view bytes, uint32_t width, uint32_t height, uint32_t max_side);

}  // namespace tw
