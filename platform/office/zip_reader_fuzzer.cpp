// Feeds arbitrary bytes to the ZIP reader as a whole archive, reads every
// entry it lists with a few caps, and inflates the bytes as a raw deflate
// stream. Any out-of-bounds read, overflow or output past the cap is a crash,
// and so is text that differs from the shared lossy UTF-8 decoder's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/message.h"
#include "platform/office/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  constexpr uint64_t kCap = 1 << 16;
  if (auto out = tw::inflate_raw(bytes, kCap); out && out->size() > kCap) std::abort();
  if (auto out = tw::inflate_raw(bytes, 0); out && !out->empty()) std::abort();

  auto zip = tw::ZipArchive::index(std::move(bytes));
  if (!zip) return 0;
  for (const auto& name : zip->names()) {
    for (uint64_t cap : {uint64_t{0}, uint64_t{7}, kCap}) {
      auto out = zip->read(name, cap);
      if (out && out->size() > cap) std::abort();
    }
    // Text comes out exactly as the shared lossy decoder would give it.
    auto raw = zip->read(name, kCap);
    auto text = zip->read_text("/" + name, kCap);
    if (raw.has_value() != text.has_value() || (raw && *text != tw::lossy_utf8(*raw))) std::abort();
  }
  (void)zip->read("", kCap);
  return 0;
}
