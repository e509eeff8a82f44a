// Walks arbitrary text with the XML pull reader and its helpers. Besides
// memory faults it checks that every event lies inside the input, that the
// reader always moves forward, and that entity decoding, which looks only a
// few bytes ahead for ";", matches decoding with an unbounded search.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/office/testing/unescape_reference.h"
#include "platform/office/xml_reader.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tw::XmlReader reader(input);
  size_t events = 0;
  for (tw::XmlEvent ev = reader.next(); ev.kind != tw::XmlEventKind::eof; ev = reader.next()) {
    if (++events > size) std::abort();  // every event consumes at least one byte
    if (!inside(ev.name, input) || !inside(ev.attrs, input) || !inside(ev.text, input)) std::abort();
    if (ev.kind == tw::XmlEventKind::start) {
      for (const auto& [name, value] : tw::parse_attributes(ev.attrs)) {
        if (!inside(name, input) || !inside(value, input)) std::abort();
      }
      (void)tw::attribute_value(ev.attrs, "val");
      (void)tw::relationship_id(ev.attrs);
    } else if (ev.kind == tw::XmlEventKind::text) {
      if (tw::xml_unescape(ev.text).size() > ev.text.size()) std::abort();
    }
  }
  if (tw::xml_unescape(input) != tw::testing::unescape_unbounded(input)) std::abort();
  return 0;
}
