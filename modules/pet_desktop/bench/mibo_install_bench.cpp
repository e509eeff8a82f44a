// Installing a pet package at the format's limits: about 64 MiB and 4000
// entries (3997 frames, stored so the file reaches the size cap).
//   mibo_install_bench make <package>          writes the package
//   mibo_install_bench install <package> <dir> installs it into <dir>, then
//                                              prints the time and peak memory
// bench/run.sh runs both and the reference tools on the same package.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "modules/pet_desktop/mibo_package.h"
#include "modules/pet_desktop/testing/form_fixture.h"
#include "platform/office/testing/zip_builder.h"

namespace {

// A lossless picture of noise (which does not compress) about `target` bytes.
std::string noise_frame(int side, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(side) * side * 4);
  for (auto& b : px) b = uint8_t(rng());
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGBA(px.data(), side, side, side * 4, &out);
  std::string bytes(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return bytes;
}

std::string build(int side) {
  tw::testing::ZipBuilder zip;
  zip.add("mibo.json", R"({"format": 1, "id": "bench", "name": {"en": "Bench"}})");
  zip.add("form.json", R"({"fps": 12, "walk": {"frames": 1000, "speed_px_per_second": 60, "start_from_stand": 0},
    "stop": {"frames": 1000, "enter_after_walk_frame": 0, "advance_px": []},
    "sit": {"frames": 1000, "fps": 10}, "idle": {"frames": 997, "fps": 10}})");
  const char* clips[] = {"walk", "stop", "sit", "idle"};
  const int counts[] = {1000, 1000, 1000, 997};
  std::vector<std::string> frames;
  for (uint32_t i = 0; i < 8; ++i) frames.push_back(noise_frame(side, i));
  size_t k = 0;
  for (int c = 0; c < 4; ++c) {
    for (int n = 0; n < counts[c]; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "%s_%03d.webp", clips[c], n);
      zip.add(name, frames[k++ % frames.size()], 0);
    }
  }
  zip.add("thumb.webp", tw::pet_testing::webp_image(64, 64), 0);
  return zip.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) {
    // The largest square side whose package stays within the cap.
    std::string best;
    for (int side = 40; side < 80; ++side) {
      std::string bytes = build(side);
      if (bytes.size() > tw::kMaxPackageBytes) break;
      best = std::move(bytes);
    }
    FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(best.data(), 1, best.size(), f) != best.size() || std::fclose(f) != 0) return 1;
    std::printf("package: %zu bytes\n", best.size());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "install") == 0) {
    auto start = std::chrono::steady_clock::now();
    auto r = tw::open_package_file(argv[3], argv[2]);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok()) {
      std::fprintf(stderr, "install failed: %s\n", r.error().text().c_str());
      return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("install: %.3f s, peak memory %ld KiB\n", secs, usage.ru_maxrss);
    return 0;
  }
  std::fprintf(stderr, "usage: mibo_install_bench make <package> | install <package> <forms dir>\n");
  return 2;
}
