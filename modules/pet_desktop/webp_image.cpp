/*
 * Turns WebP bytes into pixels in two forms: straight RGBA at the picture's own size, or
 * premultiplied native ARGB at a size the caller picks. The size reader and both decoders pass the
 * header through the same check first, so no pixel buffer is allocated for a header that was
 * refused. The decoder then writes straight into the memory of the result, with no copy in
 * between. Failures leave under one message key and differ only in the detail text.
 */
#include "modules/pet_desktop/webp_image.h"

#include <webp/decode.h>

#include <bit>
#include <limits>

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
  // Reached only by a status outside the named codes, so such a value still gets a text.
  return "invalid image";
}

Message webp_error(std::string_view detail) { return Message("error.pet.image").with("detail", detail); }

// The header's features of a picture with transparency whose sides are
// both within `max_side`.
Result<WebPBitstreamFeatures> checked_features(std::string_view bytes, uint32_t max_side) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return webp_error(status_text(status));
  if (!features.has_alpha) return webp_error("no alpha channel");
  // The signed test comes before the casts below; cast first, a negative side would turn into a
  // huge unsigned one.
  if (features.width <= 0 || features.height <= 0) return webp_error("invalid image size");
  if (uint32_t(features.width) > max_side || uint32_t(features.height) > max_side) {
    return webp_error("image too large");
  }
  return features;
}

}  // namespace

Result<ImageSize> webp_size(std::string_view bytes) {
  // With the largest uint32_t as bound the side check cannot fire, since a positive int is below
  // it.
  auto features = TW_TRY(checked_features(bytes, std::numeric_limits<uint32_t>::max()));
  return ImageSize{uint32_t(features.width), uint32_t(features.height)};
}

Result<DecodedImage> decode_webp(std::string_view bytes, uint32_t max_side) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto features = TW_TRY(checked_features(bytes, max_side));
  DecodedImage image;
  image.width = static_cast<uint32_t>(features.width);
  image.height = static_cast<uint32_t>(features.height);
  // Widened before multiplying, so the product is computed in size_t. A 100 × 50 picture has rows
  // of 400 bytes and a buffer of 20000.
  const size_t stride = size_t{image.width} * 4;
  image.pixels.resize(stride * image.height);
  // This call reports failure only as a null pointer, with no status code, hence the fixed text.
  if (!WebPDecodeRGBAInto(data, bytes.size(), image.pixels.data(), image.pixels.size(), static_cast<int>(stride))) {
    return webp_error("invalid image data");
  }
  return image;
}

Result<PetImageRef> decode_webp_to(std::string_view bytes, uint32_t width, uint32_t height, uint32_t max_side) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPDecoderConfig config;
  // Resets the whole struct, so it has to come before any field is set.
  if (!WebPInitDecoderConfig(&config)) return webp_error("invalid parameter");
  config.input = TW_TRY(checked_features(bytes, max_side));
  if (width == 0 || height == 0) return webp_error("invalid image size");
  auto image = std::make_shared<PetImage>();
  image->width = width;
  image->height = height;
  image->argb.resize(size_t{width} * height);
  if (width != uint32_t(config.input.width) || height != uint32_t(config.input.height)) {
    config.options.use_scaling = 1;
    config.options.scaled_width = int(width);
    config.options.scaled_height = int(height);
  }
  // Premultiplied B, G, R, A bytes are a native ARGB word on a little-endian
  // machine; A, R, G, B bytes on a big-endian one.
  config.output.colorspace = std::endian::native == std::endian::little ? MODE_bgrA : MODE_Argb;
  // The decoder writes into the image's own vector, which must keep its size until WebPDecode
  // returns.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(image->argb.data());
  config.output.u.RGBA.stride = int(width) * 4;
  config.output.u.RGBA.size = image->argb.size() * 4;
  VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
  // Runs before the status is looked at, so a failed decode releases the decoder's memory too.
  // External pixels are not freed by it; they stay with the image.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return webp_error(status_text(status));
  return PetImageRef(std::move(image));
}

}  // namespace tw
