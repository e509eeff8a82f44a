/*
 * Keeps decoded images in a list ordered by use, with an index from form and frame to the list
 * node, and decodes frames from their WebP bytes. A find moves its hit to the front, keep adds
 * there and trims from the back, and every removal goes through drop, so the list, the index and
 * the byte total stay in step.
 */
#include "modules/pet_desktop/decoded_frames.h"

#include <string>
#include <string_view>

#include "core/state_file.h"
#include "modules/pet_desktop/mibo_package.h"
#include "modules/pet_desktop/webp_image.h"

namespace tw {

std::optional<PetImageRef> DecodedFrames::find(uint32_t form_no, uint64_t frame, uint32_t width, uint32_t height) {
  auto hit = index_.find(key(form_no, frame));
  if (hit == index_.end()) return std::nullopt;
  const PetImageRef image = hit->second->second;
  if (image->width == width && image->height == height) {
    // Splicing moves the node without invalidating its iterator, so the index entry stays right.
    order_.splice(order_.begin(), order_, hit->second);
    return image;
  }
  drop(hit->second);
  return std::nullopt;
}

void DecodedFrames::keep(uint32_t form_no, uint64_t frame, PetImageRef image) {
  const uint64_t k = key(form_no, frame);
  if (auto old = index_.find(k); old != index_.end()) drop(old->second);
  // The cost is read before the image is moved into the list.
  bytes_ += cost(image);
  order_.emplace_front(k, std::move(image));
  index_[k] = order_.begin();
  while (bytes_ > budget_ && order_.size() > 1) drop(std::prev(order_.end()));
}

void DecodedFrames::forget(uint32_t form_no) {
  for (auto it = order_.begin(); it != order_.end();) {
    // The next position is taken first because drop invalidates the iterator it is given.
    auto next = std::next(it);
    if ((it->first >> 32) == form_no) drop(it);
    it = next;
  }
}

void DecodedFrames::drop(std::list<Entry>::iterator it) {
  // The cost and key live in the node, so the node is erased last.
  bytes_ -= cost(it->second);
  index_.erase(it->first);
  order_.erase(it);
}

std::optional<PetImageRef> decode_frame_at(const LoadedForm& form, uint64_t frame, uint32_t width, uint32_t height) {
  if (frame >= form.frames.size()) return std::nullopt;
  // Holds a file's bytes until decoding ends, as the view below only points at them.
  std::string owned;
  std::string_view bytes;
  if (auto kept = form.cache.find(frame); kept != form.cache.end()) {
    bytes = kept->second;
  } else if (const auto* embedded = std::get_if<std::string_view>(&form.frames[frame].source)) {
    bytes = *embedded;
  } else {
    auto read = read_state_file(std::get<std::filesystem::path>(form.frames[frame].source), kMaxPackageImage);
    if (!read.ok()) return std::nullopt;
    owned = std::move(read).value();
    bytes = owned;
  }
  auto image = decode_webp_to(bytes, width, height, kMaxPackageSide);
  if (!image.ok()) return std::nullopt;
  return *image;
}

}  // namespace tw
