/*
 * Cuts markup into events by moving the front of one remaining slice past each token, so that
 * slice is the reader's whole state. Start tags carry their attribute text unparsed;
 * next_attribute() later takes pairs off it for the list and lookup functions, and the lookups
 * decode only the value they return. Decoding copies the runs between ampersands and tries one
 * reference at each. The slices handed out point into the caller's input, which must outlive them.
 */
#include "platform/office/xml_reader.h"

#include <cstdint>

#include "core/message.h"
#include "core/utf8.h"
#include "platform/office/utf8_text.h"

namespace tw {

using office::find_space;
using office::is_unicode_space;
using office::trim_unicode;

XmlEvent XmlReader::next() {
  using std::string_view;
  for (;;) {
    // A default event has kind eof. Unterminated markup below empties rest_, so later calls end
    // here too.
    if (rest_.empty()) return {};
    if (rest_[0] != '<') {
      size_t lt = rest_.find('<');
      XmlEvent ev{XmlEventKind::text, {}, {}, rest_.substr(0, lt)};
      rest_ = lt == string_view::npos ? string_view() : rest_.substr(lt);
      return ev;
    }
    if (rest_.starts_with("<!--")) {
      // Starting at 4 keeps the opening dashes from serving as the closing ones: "<!-->" does not
      // close itself.
      size_t close = rest_.find("-->", 4);
      rest_ = close == string_view::npos ? string_view() : rest_.substr(close + 3);
      continue;
    }
    if (rest_.starts_with("<![CDATA[")) {
      constexpr size_t open = 9;
      size_t close = rest_.find("]]>", open);
      XmlEvent ev{XmlEventKind::text, {}, {}, {}};
      if (close == string_view::npos) {
        ev.text = rest_.substr(open);
        rest_ = {};
      } else {
        ev.text = rest_.substr(open, close - open);
        rest_ = rest_.substr(close + 3);
      }
      return ev;
    }
    size_t gt = rest_.find('>', 1);
    if (gt == string_view::npos) {
      rest_ = {};
      return {};
    }
    string_view body = rest_.substr(1, gt - 1);
    // Advancing before the tag is examined means that skipped declarations and empty tags also
    // make progress.
    rest_ = rest_.substr(gt + 1);
    if (!body.empty() && (body[0] == '!' || body[0] == '?')) continue;
    if (!body.empty() && body[0] == '/') {
      return {XmlEventKind::end, local_name(trim_unicode(body.substr(1))), {}, {}, false};
    }
    // This is read before the slashes are stripped, and stripping comes before the split;
    // otherwise "<br/>" would be named "br/".
    bool self_closing = !body.empty() && body.back() == '/';
    while (!body.empty() && body.back() == '/') body.remove_suffix(1);
    auto [name, attrs] = split_tag(body);
    return {XmlEventKind::start, local_name(name), attrs, {}, self_closing};
  }
}

std::string_view local_name(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::pair<std::string_view, std::string_view> split_tag(std::string_view body) {
  size_t len = 0;
  size_t at = find_space(body, len);
  if (at == std::string_view::npos) return {body, {}};
  // Skips `len` bytes, not one, so a multi-byte space leaves no tail bytes in the attribute text.
  return {body.substr(0, at), body.substr(at + len)};
}

namespace {

// An unsigned 32-bit number in base 10 or 16 with an optional leading "+";
// nothing else, no overflow.
std::optional<uint32_t> parse_u32(std::string_view s, unsigned base) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Checked after the sign is removed, so a lone "+" is rejected as well as an empty string.
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + d;
    // Checking after each digit keeps the 64-bit value from wrapping: it enters a step below 2^32
    // and leaves it below 2^36 even in base 16.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Decodes one entity name into `out`; false when it is not one we know.
bool decode_entity(std::string& out, std::string_view name) {
  if (name == "lt") out += '<';
  else if (name == "gt") out += '>';
  else if (name == "amp") out += '&';
  else if (name == "quot") out += '"';
  else if (name == "apos") out += '\'';
  else if (name.starts_with('#')) {
    std::optional<uint32_t> cp = (name.size() >= 2 && (name[1] == 'x' || name[1] == 'X'))
                                     ? parse_u32(name.substr(2), 16)
                                     : parse_u32(name.substr(1), 10);
    // Nothing has been appended when this fails, which lets the caller write the reference out
    // unchanged. Zero passes and yields a NUL byte.
    if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return false;
    append_utf8(out, static_cast<uint32_t>(*cp));
  } else {
    return false;
  }
  return true;
}

// Names of more than this many bytes are never decoded, so the search for the
// closing ";" looks no further than one byte past it: the output is the same
// as with an unbounded search, in linear time.
constexpr size_t kMaxEntityName = 9;

}  // namespace

void append_unescaped(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, amp - i));
    // Ten bytes hold a nine-byte name and its ";": in "&#00000065;" the ";" is at window index 9
    // and is found, while one more zero moves it out of reach. An "&" at the very end gives an
    // empty window.
    std::string_view window = s.substr(amp + 1, kMaxEntityName + 1);
    size_t semi = window.find(';');
    if (semi != std::string_view::npos && decode_entity(out, window.substr(0, semi))) {
      i = amp + 1 + semi + 1;
    } else {
      out += '&';
      // Only the "&" is consumed, so a reference starting right after it is still decoded: "&&lt;"
      // becomes "&<".
      i = amp + 1;
    }
  }
}

std::string xml_unescape(std::string_view text) {
  std::string out;
  // A decoded reference is never longer than its source, so this reservation is enough for the
  // whole result.
  out.reserve(text.size());
  append_unescaped(out, text);
  return out;
}

namespace {

std::string_view skip_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t len = utf8_char_at(s, i, cp);
    if (!is_unicode_space(cp)) break;
    i += len;
  }
  return s.substr(i);
}

// Takes the next (name, raw value) pair off the front of `rest`; false when
// the attribute there is malformed, which ends the list.
bool next_attribute(std::string_view& rest, std::string_view& name, std::string_view& value) {
  // Everything before the "=" is the name, so b=2 c="3" stops at the unquoted 2 and c is never
  // reached. `rest` moves only on success, though `name` may already have changed on failure.
  size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return false;
  name = trim_unicode(rest.substr(0, eq));
  std::string_view after = skip_space(rest.substr(eq + 1));
  if (after.empty() || (after[0] != '"' && after[0] != '\'')) return false;
  // The closing quote must be the same character as the opening one, so "x'y" keeps its
  // apostrophe.
  size_t close = after.find(after[0], 1);
  if (close == std::string_view::npos) return false;
  value = after.substr(1, close - 1);
  rest = after.substr(close + 1);
  return true;
}

}  // namespace

std::vector<std::pair<std::string_view, std::string_view>> parse_attributes(std::string_view attrs) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::string_view name, value;
  while (next_attribute(attrs, name, value)) out.emplace_back(name, value);
  return out;
}

std::optional<std::string> attribute_value(std::string_view attrs, std::string_view wanted) {
  std::string_view name, value;
  while (next_attribute(attrs, name, value)) {
    // Prefixes are ignored and the first match wins: with w:val="a" val="b", asking for "val"
    // gives "a". A match behind a malformed attribute is not found.
    if (local_name(name) == wanted) return xml_unescape(value);
  }
  return std::nullopt;
}

std::optional<std::string> relationship_id(std::string_view attrs) {
  std::string_view name, value;
  while (next_attribute(attrs, name, value)) {
    // The colon test is needed because local_name() returns an unprefixed "id" unchanged, which
    // would otherwise match.
    if (name.find(':') != std::string_view::npos && local_name(name) == "id") return xml_unescape(value);
  }
  return std::nullopt;
}

}  // namespace tw
