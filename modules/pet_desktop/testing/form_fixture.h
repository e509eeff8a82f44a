// Installed forms for tests: small WebP frames and form folders under a
// temporary "mibos" folder.
#pragma once

#include <webp/encode.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tw::pet_testing {

// A w × h lossless WebP image, with transparency unless `alpha` is false.
inline std::string webp_image(int w, int h, bool alpha = true) {
  uint8_t* out = nullptr;
  size_t n = 0;
  if (alpha) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 200);
    px[3] = 10;
    n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
  } else {
    std::vector<uint8_t> px(size_t(w) * h * 3, 90);
    n = WebPEncodeLosslessRGB(px.data(), w, h, w * 3, &out);
  }
  std::string bytes(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return bytes;
}

// A one-pixel lossless picture whose header claims `side` × `side` pixels
// (at most 16383). Every pixel is alike, so the few bytes are a valid picture
// of that size: 16383 decodes to a gigabyte.
inline std::string lying_webp(uint32_t side) {
  std::string bytes = webp_image(1, 1);
  // After "RIFF", the size, "WEBP", "VP8L", the chunk's size and the
  // signature byte: width - 1 and height - 1 in 14 bits each.
  constexpr size_t kSizeBits = 21;
  uint32_t bits = 0;
  std::memcpy(&bits, bytes.data() + kSizeBits, sizeof bits);
  bits = (bits & ~((1u << 28) - 1)) | (side - 1) | ((side - 1) << 14);
  std::memcpy(bytes.data() + kSizeBits, &bits, sizeof bits);
  return bytes;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// An installed form: walk 3 frames, a stop clip of 2 and a sit clip of 2,
// every frame w × h pixels.
inline void write_small_form(const std::filesystem::path& forms_dir, const std::string& id, int w = 40, int h = 30) {
  write_file(forms_dir / id / "form.json", R"({"fps": 12, "walk": {"frames": 3, "speed_px_per_second": 60,
    "start_from_stand": 1}, "stop": {"frames": 2, "enter_after_walk_frame": 1, "advance_px": [1]},
    "sit": {"frames": 2, "fps": 10}})");
  for (const char* name : {"walk_000", "walk_001", "walk_002", "stop_000", "stop_001", "sit_000", "sit_001"}) {
    write_file(forms_dir / id / (std::string(name) + ".webp"), webp_image(w, h));
  }
}

}  // namespace tw::pet_testing
