// Frames of the pets' forms decoded lately, at the size they show at: clips
// that loop or come again (sleep, idle, sitting down and up) are decoded once,
// not on every showing. The oldest go first once the images pass a byte
// budget; the newest always stays, however large. One thread uses it (the
// pets' loop), so it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

#include "modules/pet_desktop/pet_form.h"
#include "platform/pet_view/pet_types.h"

namespace tw {

class DecodedFrames {
 public:
  // 24 MiB hold every frame of a form at medium size.
  static constexpr size_t kDefaultBudget = 24u << 20;

  explicit DecodedFrames(size_t budget_bytes = kDefaultBudget) : budget_(budget_bytes) {}

  // The kept image of a form's frame when it has this size, made the newest;
  // one of another size (the pets were resized) is dropped. None otherwise.
  std::optional<PetImageRef> find(uint32_t form_no, uint64_t frame, uint32_t width, uint32_t height);
  // Keeps an image as the newest, then drops the oldest while over budget.
  void keep(uint32_t form_no, uint64_t frame, PetImageRef image);
  // Drops every frame of a form (it was unloaded or rescaled).
  void forget(uint32_t form_no);

  size_t bytes() const { return bytes_; }
  size_t size() const { return order_.size(); }

 private:
  using Entry = std::pair<uint64_t, PetImageRef>;  // (form_no << 32 | frame, image)
  static uint64_t key(uint32_t form_no, uint64_t frame) { return (uint64_t(form_no) << 32) | (frame & 0xFFFFFFFFu); }
  static size_t cost(const PetImageRef& image) { return image->argb.size() * 4; }
  void drop(std::list<Entry>::iterator it);

  size_t budget_;
  size_t bytes_ = 0;
  std::list<Entry> order_;  // newest first
  std::unordered_map<uint64_t, std::list<Entry>::iterator> index_;
};

// Decodes a form's frame straight to the size it shows at, from the bytes
// kept in light mode, the program's data or the frame's file. None when the
// frame does not exist, cannot be read or does not decode.
std::optional<PetImageRef> decode_frame_at(const LoadedForm& form, uint64_t frame, uint32_t width, uint32_t height);

}  // namespace tw
