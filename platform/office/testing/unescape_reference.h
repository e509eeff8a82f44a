// Entity decoding with an unbounded search for the closing ";", as a
// reference for tests and the fuzzer: the reader's own decoding looks only
// ten bytes ahead, and must give the same text.
#pragma once

#include <string>
#include <string_view>

#include "platform/office/xml_reader.h"

namespace tw::testing {

inline std::string unescape_unbounded(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == s.npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    size_t semi = s.find(';', amp + 1);
    if (semi != s.npos && semi - amp - 1 <= 9) {
      // One whole reference decodes alone, or stays as written.
      std::string_view ref = s.substr(amp, semi - amp + 1);
      std::string decoded = xml_unescape(ref);
      if (decoded != ref) {
        out += decoded;
        i = semi + 1;
        continue;
      }
    }
    out += '&';
    i = amp + 1;
  }
  return out;
}

}  // namespace tw::testing
