// Pet packages for tests: a small valid package that each test bends into
// exactly the fault it needs.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/pet_desktop/testing/form_fixture.h"
#include "platform/office/testing/zip_builder.h"

namespace tw::pet_testing {

// walk 3, stop 2 and sit 2 frames of 40 × 30 pixels, a 16 × 16 thumbnail.
struct PackageSpec {
  std::string info = R"({"format": 1, "id": "fox", "name": {"en": "Fox", "de": " Fuchs "}})";
  std::string form = R"({"fps": 12, "walk": {"frames": 3, "speed_px_per_second": 60, "start_from_stand": 1},
    "stop": {"frames": 2, "enter_after_walk_frame": 1, "advance_px": [1]}, "sit": {"frames": 2, "fps": 10}})";
  std::string thumb = webp_image(16, 16);
  // Entry name -> bytes, in directory order after mibo.json and form.json.
  std::vector<std::pair<std::string, std::string>> frames = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name : {"walk_000", "walk_001", "walk_002", "stop_000", "stop_001", "sit_000", "sit_001"}) {
      out.emplace_back(std::string(name) + ".webp", webp_image(40, 30));
    }
    return out;
  }();
  std::vector<tw::testing::ZipItem> extra;  // appended last
  bool with_info = true;
  bool with_form = true;
  bool with_thumb = true;

  void set_frame(const std::string& name, std::string bytes) {
    for (auto& [n, b] : frames) {
      if (n == name) b = std::move(bytes);
    }
  }
  void drop_frame(const std::string& name) {
    std::erase_if(frames, [&](const auto& f) { return f.first == name; });
  }

  std::string build() const {
    tw::testing::ZipBuilder zip;
    if (with_info) zip.add("mibo.json", info);
    if (with_form) zip.add("form.json", form);
    for (const auto& [name, bytes] : frames) zip.add(name, bytes, 0);
    if (with_thumb) zip.add("thumb.webp", thumb, 0);
    for (const auto& item : extra) zip.add(item);
    return zip.build();
  }
};

}  // namespace tw::pet_testing
