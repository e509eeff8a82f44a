#include "platform/office/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace tw::office {

size_t utf8_char_at(std::string_view s, size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = 0;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t v = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (len == 0 || i + len > n) {
    cp = 0xFFFD;
    return 1;
  }
  for (size_t j = 1; j < len; ++j) {
    unsigned char cc = p[i + j];
    unsigned l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
    if (cc < l || cc > h) {
      cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (cc & 0x3F);
  }
  cp = v;
  return len;
}

bool is_unicode_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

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

bool is_valid_utf8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = utf8_char_at(s, i, cp);
    if (len == 1) return false;  // a non-ASCII byte that starts no well-formed sequence
    i += len;
  }
  return true;
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace tw::office
