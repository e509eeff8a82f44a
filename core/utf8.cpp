/*
 * Checks, decodes, repairs and writes UTF-8 on raw bytes, without any state. valid_utf8 skips
 * ASCII by itself and hands other bytes to utf8_char_at, taking a length of 1 as failure.
 * lossy_utf8 applies the same lead-byte and range rules in its own loop, because it needs to know
 * how far a broken sequence got. The two copies of the rules must change together, or a text could
 * pass the check and still be altered by the conversion.
 */
#include "core/utf8.h"

#include <cstring>

namespace tw {

// Takes the payload bits of the lead byte, then shifts in six bits for each continuation: E2 82 AC
// gives 2, then 0x82, then 0x20AC. U+FFFD in cp is not an error by itself, since the text may hold
// that character in three bytes; with a length of 1 it is.
size_t utf8_char_at(std::string_view s, size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = 0;
  // These bounds hold for the second byte only. E0 and F0 raise the lower one to refuse overlong
  // forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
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

bool valid_utf8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // The mask tests the top bit of each byte, so byte order does not matter. One set bit sends
      // the loop to the single-byte path below.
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

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal-subpart replacement: a truncated sequence becomes one U+FFFD.
    size_t j = 1;
    bool ok = true;
    for (; j < len; ++j) {
      if (i + j >= n) { ok = false; break; }
      unsigned char cc = p[i + j];
      unsigned l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (cc < l || cc > h) { ok = false; break; }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // The first j bytes fitted and are covered by one replacement; the byte that did not fit is
      // read again. E2 82 followed by "(" gives one U+FFFD and then "(".
      i += j;
    }
  }
  return out;
}

}  // namespace tw
