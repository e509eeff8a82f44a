/*
 * Takes the value at "/extensions/settings" out of Chromium preference text without building the
 * rest, which can be megabytes long. Skipper checks the grammar while it moves a position over the
 * text; extension_settings_in gives it callbacks that watch for the two member names and passes
 * only the slice with the settings to parse_json. The whole text still has to be valid, so an
 * error behind the settings discards them too.
 */
#include "modules/browser_extensions/prefs_settings.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "modules/browser_extensions/extension_scanner.h"

namespace tw {

namespace {

// Bounds the recursion between value, object and array; without it a long run of opening brackets
// would exhaust the stack. The outermost container has depth 1.
constexpr int kMaxDepth = 128;

// A validating pass over JSON text that builds nothing.
class Skipper {
 public:
  explicit Skipper(std::string_view s) : s_(s) {}

  // Public so that a caller can cut out the text of a value it has just passed. After a false
  // result it stays where the check failed, so the caller must give up and not go on.
  size_t pos = 0;

  void ws() {
    while (pos < s_.size()) {
      char c = s_[pos];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos;
    }
  }
  bool at(char c) const { return pos < s_.size() && s_[pos] == c; }
  bool eof() const { return pos >= s_.size(); }

  // Expects white space to be skipped already. The depth is that of the enclosing container, 0 for
  // the document itself.
  bool value(int depth) {
    if (eof()) return false;
    switch (s_[pos]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool string() {
    ++pos;  // the opening quote
    for (;;) {
      // Plain ASCII runs are the common case: eight bytes at a time while
      // none of them is a quote, a backslash, a control or a non-ASCII byte.
      while (s_.size() - pos >= 8) {
        uint64_t w;
        // Copied because the position need not be aligned for a 64-bit read.
        std::memcpy(&w, s_.data() + pos, 8);
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        // Non-zero when some byte of x is 0. The XOR with a repeated quote turns a quote into 0;
        // then 0 - 1 borrows, and 0xFF & ~0 & 0x80 leaves 0x80. The borrow may mark a neighbour as
        // well, but only beside a real hit, and the caller just asks whether anything was marked.
        auto zero_byte = [&](uint64_t x) { return (x - ones) & ~x & highs; };
        uint64_t special = ((w - ones * 0x20) & ~w & highs) | zero_byte(w ^ (ones * '"')) |
                           zero_byte(w ^ (ones * '\\')) | (w & highs);
        if (special) break;
        pos += 8;
      }
      // Goes byte by byte through a tail shorter than eight, or up to the special byte that
      // stopped the loop above.
      while (pos < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[pos]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++pos;
      }
      if (eof()) return false;
      unsigned char c = static_cast<unsigned char>(s_[pos]);
      if (c == '"') {
        ++pos;
        return true;
      }
      // JSON allows control characters in a string only in escaped form.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
        continue;
      }
      if (!utf8()) return false;
    }
  }

  // Members of an object: calls `member(key, raw key)` positioned at the
  // value; the callback must consume the value.
  template <class F>
  bool members(int depth, F&& member) {
    if (depth > kMaxDepth) return false;
    ++pos;
    ws();
    if (at('}')) {
      ++pos;
      return true;
    }
    for (;;) {
      ws();
      // Also reached after a comma, so a trailing one as in {"a":1,} is refused.
      if (!at('"')) return false;
      size_t start = pos;
      if (!string()) return false;
      std::string_view raw = s_.substr(start, pos - start);
      ws();
      if (!at(':')) return false;
      ++pos;
      ws();
      if (!member(raw)) return false;
      ws();
      if (at(',')) {
        ++pos;
        continue;
      }
      if (at('}')) {
        ++pos;
        return true;
      }
      return false;
    }
  }

  std::string_view text() const { return s_; }

 private:
  bool object(int depth) {
    return members(depth, [&](std::string_view) { return value(depth); });
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++pos;
    ws();
    if (at(']')) {
      ++pos;
      return true;
    }
    for (;;) {
      ws();
      if (!value(depth)) return false;
      ws();
      if (at(',')) {
        ++pos;
        continue;
      }
      if (at(']')) {
        ++pos;
        return true;
      }
      return false;
    }
  }

  bool word(std::string_view w) {
    if (s_.substr(pos, w.size()) != w) return false;
    pos += w.size();
    return true;
  }

  bool digits() {
    size_t start = pos;
    while (pos < s_.size() && s_[pos] >= '0' && s_[pos] <= '9') ++pos;
    return pos > start;
  }

  bool number() {
    if (at('-')) ++pos;
    // A leading 0 stands alone: of 012 only the 0 is taken, and the 1 then fails where a comma, a
    // closing bracket or the end is due.
    if (at('0')) {
      ++pos;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++pos;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++pos;
      if (at('+') || at('-')) ++pos;
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(uint32_t& out) {
    if (s_.size() - pos < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool escape() {
    ++pos;
    if (eof()) return false;
    char e = s_[pos++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u': {
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (s_.substr(pos, 2) != "\\u") return false;
          pos += 2;
          uint32_t lo;
          if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
        }
        return true;
      }
      default: return false;
    }
  }

  // One multi-byte UTF-8 sequence: no overlong forms, no surrogates, at most
  // U+10FFFF.
  bool utf8() {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s_[pos + i]); };
    auto cont = [&](size_t i) { return pos + i < s_.size() && (byte(i) & 0xC0) == 0x80; };
    unsigned char c = byte(0);
    // The lead bytes C0 and C1 could only begin overlong forms of ASCII, so the range starts at
    // C2.
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return false;
      pos += 2;
      return true;
    }
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return false;
      // After E0 a second byte below A0 would be overlong; after ED one from A0 on would encode a
      // surrogate, U+D800 or above.
      if (c == 0xE0 && byte(1) < 0xA0) return false;
      if (c == 0xED && byte(1) >= 0xA0) return false;
      pos += 3;
      return true;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      if (c == 0xF0 && byte(1) < 0x90) return false;
      // F4 90 80 80 would be U+110000, one past the last code point.
      if (c == 0xF4 && byte(1) >= 0x90) return false;
      pos += 4;
      return true;
    }
    return false;
  }

  std::string_view s_;
};

// A member's name: the raw text between the quotes when it has no escapes,
// else the decoded text.
std::optional<std::string> key_text(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  auto parsed = parse_json(raw);
  if (!parsed.ok() || !parsed->is_string()) return std::nullopt;
  return parsed->get<std::string>();
}

}  // namespace

std::optional<Json> extension_settings_in(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Skipper p(text);
  std::optional<Json> found;
  p.ws();
  bool ok;
  if (p.at('{')) {
    std::set<std::string> top;
    ok = p.members(1, [&](std::string_view raw) {
      auto key = key_text(raw);
      // The set holds the names met so far at this level; a repeat makes insert report false,
      // which refuses the whole text.
      if (!key || !top.insert(*key).second) return false;
      // An "extensions" that is not an object is skipped like any other member, and the result is
      // then none.
      if (*key != "extensions" || !p.at('{')) return p.value(1);
      std::set<std::string> inner;
      return p.members(2, [&](std::string_view raw2) {
        auto key2 = key_text(raw2);
        if (!key2 || !inner.insert(*key2).second) return false;
        if (*key2 != "settings") return p.value(2);
        // The position stands on the first byte of the settings here and just behind them after
        // value, so the two mark out exactly their text.
        size_t start = p.pos;
        if (!p.value(2)) return false;
        // The settings themselves are built by the strict reader.
        auto settings = parse_json(p.text().substr(start, p.pos - start));
        if (!settings.ok()) return false;
        found = std::move(*settings);
        return true;
      });
    });
  } else {
    // A document that is not an object holds no settings, so the answer is none whether or not it
    // is valid.
    ok = p.value(0);
  }
  if (!ok) return std::nullopt;
  p.ws();
  // Anything but white space after the document makes it invalid, even if settings were found.
  if (!p.eof()) return std::nullopt;
  return found;
}

std::optional<Json> read_extension_settings(const std::filesystem::path& path) {
  auto text = read_browser_file(path);
  if (!text) return std::nullopt;
  return extension_settings_in(*text);
}

}  // namespace tw
