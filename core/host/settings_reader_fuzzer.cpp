// Feeds arbitrary bytes to the settings reader ("config.toml"), which runs
// at every start on a file anyone with the user's rights may have edited.
// Whatever it is given, it must answer settings or an error without a crash
// or undefined behaviour (in the reader or the TOML library behind it), and
// settings it accepts must read back equal from the text the app writes. A
// file larger than memory in its place is a broken file, set aside unread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/host/settings.h"
#include "core/state_file.h"
#include "core/testing/huge_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool huge_checked = (tw::testing::check_huge_file("config.toml", [](const auto& path) {
    auto loaded = tw::load_settings(path);
    auto broken = tw::temp_path_for(path, "toml.broken");
    return loaded.ok() && *loaded == tw::Settings{} && std::filesystem::exists(broken);
  }), true);
  (void)huge_checked;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = tw::Settings::parse(text);
  if (!settings.ok()) return 0;
  auto again = tw::Settings::parse(settings->to_toml());
  if (!again.ok() || *again != *settings) std::abort();
  return 0;
}
