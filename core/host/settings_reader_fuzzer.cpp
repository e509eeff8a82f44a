// Feeds arbitrary bytes to the settings reader ("config.toml"), which runs
// at every start on a file anyone with the user's rights may have edited.
// Whatever it is given, it must answer settings or an error without a crash
// or undefined behaviour (in the reader or the TOML library behind it), and
// settings it accepts must read back equal from the text the app writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/host/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = tw::Settings::parse(text);
  if (!settings.ok()) return 0;
  auto again = tw::Settings::parse(settings->to_toml());
  if (!again.ok() || *again != *settings) std::abort();
  return 0;
}
