// Feeds arbitrary bytes to the strict JSON reader, which reads every state
// file and every page call. Whatever it is given, it must answer a value or
// an error (no crash, no unbounded recursion or memory), and a value it
// accepts must come back unchanged through the writers. A state file larger
// than memory never reaches it: the state-file layer refuses it unread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/state_file.h"
#include "core/testing/huge_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool huge_checked = (tw::testing::check_huge_file("ping.json", [](const auto& path) {
    auto text = tw::read_state_file(path);
    return !text.ok() && text.error().too_large;
  }), true);
  (void)huge_checked;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tw::parse_json(text);
  auto ordered = tw::parse_json_ordered(text);
  if (value.ok() != ordered.ok()) std::abort();
  if (!value.ok()) {
    (void)value.error().text();
    return 0;
  }
  auto again = tw::parse_json(tw::to_json_text(*value));
  if (!again.ok() || *again != *value) std::abort();
  auto pretty = tw::parse_json_ordered(tw::to_json_pretty(*ordered));
  if (!pretty.ok() || *pretty != *ordered) std::abort();
  return 0;
}
