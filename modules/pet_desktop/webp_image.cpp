#include "modules/pet_desktop/webp_image.h"

#include <webp/decode.h>

namespace tw {

namespace {

std::string_view status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid image data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
  }
  return "invalid image";
}

Message image_error(std::string_view detail) { return Message("error.pet.image").with("detail", detail); }

}  // namespace

Result<DecodedImage> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &features);
  if (status != VP8_STATUS_OK) return image_error(status_text(status));
  if (!features.has_alpha) return image_error("no alpha channel");
  if (features.width <= 0 || features.height <= 0) return image_error("invalid image size");
  DecodedImage image;
  image.width = static_cast<uint32_t>(features.width);
  image.height = static_cast<uint32_t>(features.height);
  const size_t stride = size_t{image.width} * 4;
  image.pixels.resize(stride * image.height);
  if (!WebPDecodeRGBAInto(data, bytes.size(), image.pixels.data(), image.pixels.size(), static_cast<int>(stride))) {
    return image_error("invalid image data");
  }
  return image;
}

}  // namespace tw
