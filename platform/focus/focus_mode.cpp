/*
 * Turns two optional flags or a JSON text into a plain yes or no, with input that is unknown or of
 * the wrong shape ending as no.
 */
#include "platform/focus/focus_mode.h"

#include "core/atomic_file.h"
#include "core/json.h"

namespace tw {

bool focus_mode_from(std::optional<bool> show_banners, std::optional<bool> inhibited) {
  return (show_banners && !*show_banners) || (inhibited && *inhibited);
}

bool focus_assertions_on(std::string_view text) {
  // With exceptions off, broken text gives a discarded value, which is not an object, so the next
  // check covers it too.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  auto data = doc.find("data");
  if (data == doc.end() || !data->is_array()) return false;
  for (const Json& entry : *data) {
    if (!entry.is_object()) continue;
    auto records = entry.find("storeAssertionRecords");
    if (records != entry.end() && records->is_array() && !records->empty()) return true;
  }
  return false;
}

bool read_focus_assertions(const std::filesystem::path& file, uintmax_t max_bytes) {
  auto text = read_file(file, max_bytes);
  if (!text.ok()) return false;
  return focus_assertions_on(text.value());
}

}  // namespace tw
