// What the pet thread and the pets' windows exchange: the screens the pets
// walk on, the images they show, and one pet's look for one pass.
//
// Coordinates are points with x to the right and y upwards; the origin is the
// bottom-left corner of the primary monitor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw {

// One walkable screen: its usable width, the line pets stand on (floor) and
// the y of its top.
struct PetScreen {
  double left = 0;
  double right = 0;
  double floor = 0;
  double top = 0;
};

// A frame ready to draw: premultiplied ARGB in native-endian 32-bit words
// (Cairo's ARGB32), width × height, rows of width words.
struct PetImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> argb;
};
using PetImageRef = std::shared_ptr<const PetImage>;

// Straight RGBA bytes to a PetImage: each colour becomes (c × a + 127) / 255.
PetImageRef premultiply_rgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// The image of an update: leave it, a prepared image of the pet's form (its
// place in the form's warm list), or a decoded frame.
struct FrameKeep {};
struct FramePrepared {
  size_t index = 0;
};
using PetFrame = std::variant<FrameKeep, FramePrepared, PetImageRef>;

// One pet's look for one pass.
struct PetUpdate {
  std::optional<std::string> bubble;  // the emoji of its speech bubble
  PetFrame frame;
  uint64_t pet_no = 0;
  double x = 0;       // left edge
  double height = 0;  // of its bottom above its screen's floor
  PetScreen screen;
  double opacity = 1;
  uint32_t form_no = 0;
  bool facing = true;  // right
  bool interactive = false;
};

}  // namespace tw
