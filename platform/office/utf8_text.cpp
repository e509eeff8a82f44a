/*
 * White space is decided per code point in one predicate, and the string functions apply it to
 * UTF-8 by decoding at a byte offset and advancing by the decoded length. Trimming walks forward
 * from the front, then backward from the end, where each character's start must first be found.
 * Results are slices of the argument, so its bytes must outlive them.
 */
#include "platform/office/utf8_text.h"

#include "core/utf8.h"

namespace tw::office {

bool is_unicode_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `length` is written only when a space is found; for U+3000 it is 3, so callers must skip that
// many bytes, not one.
size_t find_space(std::string_view s, size_t& length) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c >= 0x09 && c <= 0x0D) || c == 0x20) {
        length = 1;
        return i;
      }
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = utf8_char_at(s, i, cp);
    if (is_unicode_space(cp)) {
      length = len;
      return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

namespace {

// Length of the white-space character that ends at `end` (exclusive), or 0.
size_t space_before(std::string_view s, size_t end) {
  auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return is_unicode_space(last) ? 1 : 0;
  // Step back over continuation bytes to the lead byte (at most 3 of them).
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  char32_t cp;
  size_t len = utf8_char_at(s, start, cp);
  // The decoded character must reach exactly to `end`. In the bytes 20 80 the step back lands on
  // the space, whose length 1 falls short of 2, so the stray 80 is not trimmed.
  return (start + len == end && is_unicode_space(cp)) ? len : 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t len = utf8_char_at(s, b, cp);
    if (!is_unicode_space(cp)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t len = space_before(s, e);
    if (len == 0) break;
    e -= len;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace tw::office
