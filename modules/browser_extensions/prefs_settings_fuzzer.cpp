// Feeds arbitrary text to the settings reader of preference files and holds
// it to the strict reader: whenever reading the whole document finds the
// settings, the reader must find the same value. (The other way round it
// may find settings in a document whose skipped parts repeat a name, which
// it does not check there.) A preference file larger than memory gives no
// settings, at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/testing/huge_file.h"
#include "modules/browser_extensions/prefs_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool huge_checked = (tw::testing::check_huge_file("Preferences", [](const auto& path) {
    return !tw::read_extension_settings(path);
  }), true);
  (void)huge_checked;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<tw::Json> fast = tw::extension_settings_in(text);
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  auto whole = tw::parse_json(rest);
  if (whole.ok() && whole->is_object()) {
    auto ext = whole->find("extensions");
    if (ext != whole->end() && ext->is_object()) {
      auto settings = ext->find("settings");
      if (settings != ext->end() && fast != *settings) std::abort();
    }
  }
  return 0;
}
