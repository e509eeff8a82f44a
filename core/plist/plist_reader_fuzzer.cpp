// Feeds arbitrary bytes to the property-list reader (both forms). Whatever
// it is given, the reader must answer a value or an error: no crash, no
// unbounded recursion or memory. A file larger than memory is refused unread.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/plist/plist.h"
#include "core/testing/huge_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool huge_checked = (tw::testing::check_huge_file("agent.plist", [](const auto& path) {
    return !tw::read_plist_file(path).ok();
  }), true);
  (void)huge_checked;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = tw::parse_plist(bytes);
  if (value.ok()) {
    // Touch the tree the way callers do.
    if (const auto* label = value->find("Label")) (void)label->as_string();
  }
  // Also try the other form's reader on the same bytes.
  (void)tw::parse_xml_plist(bytes);
  (void)tw::parse_binary_plist(bytes);
  return 0;
}
