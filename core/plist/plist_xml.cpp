// The XML form: <plist version="1.0"> around one value. Only what property
// lists use is understood: the prolog (declaration, comments, DOCTYPE), the
// nine value elements, the five predefined entities, character references,
// CDATA sections and comments. Anything else is an error, never a guess.
#include <charconv>
#include <cmath>

#include "core/message.h"
#include "core/plist/plist.h"

namespace tw {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a narrower view of the same characters; nothing is copied.
std::string_view trim(std::string_view t) {
  while (!t.empty() && is_ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_ws(t.back())) t.remove_suffix(1);
  return t;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end. 2001-01-01 becomes year
  // 2000, day 306: 5 * 146097 + 306 - 719468 = 11323.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Takes an optional sign, then decimal digits or 0x and hex digits, and allows white space around
// them. Sign and magnitude are parsed apart because the range, -2^63 to 2^64-1, fits no single
// 64-bit type.
std::optional<PlistInteger> parse_integer(std::string_view t) {
  t = trim(t);
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), mag, base);
  // from_chars stops at the first character it cannot use, so the end is compared too; otherwise
  // "12abc" would read as 12.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // "-0" becomes plain zero, so it equals 0 and can still be read as unsigned.
  if (!neg || mag == 0) return PlistInteger{mag, false};
  if (mag > (uint64_t{1} << 63)) return std::nullopt;
  // The magnitude is negated modulo 2^64: 5 becomes 2^64 - 5, which reads as -5 when signed. 2^63
  // maps to itself, the bits of INT64_MIN.
  return PlistInteger{0 - mag, true};
}

std::optional<double> parse_real(std::string_view t) {
  t = trim(t);
  // from_chars does not accept a leading plus sign, so it is taken off first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return d;
}

// "2001-01-01T00:00:00Z"
std::optional<PlistDate> parse_date(std::string_view t) {
  t = trim(t);
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t[19] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t len, int& out) {
    // from_chars may stop early or accept a minus sign. Both are ruled out, so that each field
    // consists of digits alone.
    auto [end, ec] = std::from_chars(t.data() + at, t.data() + at + len, out);
    return ec == std::errc() && end == t.data() + at + len && t[at] != '-' && t[at] != '+';
  };
  int y, mo, d, h, mi, s;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
      !num(17, 2, s))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // Both day numbers count from 1970, so their difference counts from 2001; earlier dates come out
  // negative. 2001-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401.
  int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) -
                 days_from_civil(2001, 1, 1);
  return PlistDate{static_cast<double>(days * 86400 + h * 3600 + mi * 60 + s)};
}

// Collects six bits per symbol and emits a byte whenever eight are there: "AAH/" has the values 0,
// 0, 7, 63 and gives 00 01 FF. White space may stand anywhere.
std::optional<std::string> decode_base64(std::string_view t) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t symbols = 0;
  bool padding = false;
  for (char c : t) {
    if (is_ws(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    int v = val(c);
    // Once an equals sign was seen only more of them or white space may follow, so "AA=A" is
    // refused.
    if (v < 0 || padding) return std::nullopt;
    ++symbols;
    // Old bits run off the top of acc. That is harmless, since at most the lowest 12 are still
    // needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A single symbol left over holds six bits, too few for a byte. Two or three left over give one
  // or two bytes, and their spare bits are dropped.
  if (symbols % 4 == 1) return std::nullopt;
  return out;
}

// A recursive reader with one cursor, pos_, which each method leaves just after what it consumed.
// Methods return false on failure, and every caller passes that straight up to run().
class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : s_(s) {}

  Result<PlistValue, std::string> run() {
    // Checked once for the whole input. The readers below cut it only at ASCII characters, so
    // every piece they copy is valid UTF-8 as well.
    if (!valid_utf8(s_)) return Err{std::string("xml plist: not valid UTF-8")};
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    PlistValue out;
    if (!document(out)) return Err{"xml plist: " + err_};
    return out;
  }

 private:
  // The name is a view into the input, so a Tag may be copied but must not outlive the text.
  struct Tag {
    std::string_view name;
    bool closing = false;
    bool self_closing = false;
  };

  std::string_view s_;
  size_t pos_ = 0;
  std::string err_;

  bool fail(std::string what) {
    // Only the first failure is kept, with the cursor's position at that moment.
    if (err_.empty()) err_ = std::move(what) + " at byte " + std::to_string(pos_);
    return false;
  }
  // substr throws when pos_ is beyond the end, so the cursor may reach s_.size() but never pass
  // it.
  bool at(std::string_view lit) const { return s_.substr(pos_).starts_with(lit); }
  bool eof() const { return pos_ >= s_.size(); }

  bool skip_past(std::string_view terminator) {
    size_t end = s_.find(terminator, pos_);
    if (end == std::string_view::npos) {
      pos_ = s_.size();
      return fail("unterminated markup");
    }
    pos_ = end + terminator.size();
    return true;
  }

  // White space, comments and processing instructions; in the prolog also
  // the document type declaration with its internal subset.
  bool skip_misc(bool prolog) {
    while (!eof()) {
      if (is_ws(s_[pos_])) {
        ++pos_;
      } else if (at("<!--")) {
        // The opening is stepped over before the search, so its own dashes cannot count towards
        // the closing mark in "<!-->".
        pos_ += 4;
        if (!skip_past("-->")) return false;
      } else if (at("<?")) {
        pos_ += 2;
        if (!skip_past("?>")) return false;
      } else if (prolog && at("<!DOCTYPE")) {
        int brackets = 0;
        for (;;) {
          if (eof()) return fail("unterminated DOCTYPE");
          char c = s_[pos_++];
          if (c == '[') ++brackets;
          if (c == ']') --brackets;
          // A '>' inside the square brackets ends a declaration of the internal subset, not the
          // DOCTYPE itself.
          if (c == '>' && brackets <= 0) break;
        }
      } else {
        break;
      }
    }
    return true;
  }

  // Reads one opening, closing or self-closing tag and leaves the cursor after its '>'. White
  // space before the tag is not skipped; callers use skip_misc() for that.
  bool read_tag(Tag& tag) {
    if (eof() || s_[pos_] != '<') return fail("expected an element");
    ++pos_;
    tag = Tag{};
    if (!eof() && s_[pos_] == '/') {
      tag.closing = true;
      ++pos_;
    }
    size_t start = pos_;
    while (!eof() && !is_ws(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/') ++pos_;
    tag.name = s_.substr(start, pos_ - start);
    if (tag.name.empty()) return fail("element without a name");
    for (;;) {
      while (!eof() && is_ws(s_[pos_])) ++pos_;
      if (eof()) return fail("unterminated tag");
      if (s_[pos_] == '>') {
        ++pos_;
        return true;
      }
      if (at("/>") && !tag.closing) {
        pos_ += 2;
        tag.self_closing = true;
        return true;
      }
      if (tag.closing) return fail("attribute in a closing tag");
      // An attribute: name = "value" or 'value'. Its content is not needed.
      while (!eof() && s_[pos_] != '=' && !is_ws(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/') ++pos_;
      while (!eof() && is_ws(s_[pos_])) ++pos_;
      if (eof() || s_[pos_] != '=') return fail("malformed attribute");
      ++pos_;
      while (!eof() && is_ws(s_[pos_])) ++pos_;
      if (eof() || (s_[pos_] != '"' && s_[pos_] != '\'')) return fail("malformed attribute");
      char quote = s_[pos_++];
      // Runs to the matching quote, so a '>' or '/' within the value does not end the tag.
      size_t end = s_.find(quote, pos_);
      if (end == std::string_view::npos) return fail("unterminated attribute");
      pos_ = end + 1;
    }
  }

  // Called with the cursor on the '&'; appends the decoded character and moves past the ';'.
  bool entity(std::string& out) {
    size_t semi = s_.find(';', pos_);
    // The name may have at most 11 characters, so a stray '&' is not paired with a semicolon far
    // away.
    if (semi == std::string_view::npos || semi - pos_ > 12) return fail("malformed entity");
    std::string_view name = s_.substr(pos_ + 1, semi - pos_ - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      std::string_view digits = name.substr(1);
      int base = 10;
      if (digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
      }
      uint32_t cp = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
      // "&#x;" leaves no digits. Zero, surrogates and numbers above 0x10FFFF are refused; &#x41;
      // passes and gives "A".
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || cp == 0 ||
          cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail("bad character reference");
      append_utf8(out, cp);
    } else {
      return fail("unknown entity");
    }
    pos_ = semi + 1;
    return true;
  }

  // The character data of `name` up to and including its closing tag.
  bool text(std::string_view name, std::string& out) {
    for (;;) {
      if (eof()) return fail("unterminated <" + std::string(name) + ">");
      char c = s_[pos_];
      if (c == '&') {
        if (!entity(out)) return false;
      } else if (c != '<') {
        // Copies a whole run at once. The current character is neither '<' nor '&', so the run has
        // at least one byte and the loop moves on.
        size_t next = s_.find_first_of("<&", pos_);
        if (next == std::string_view::npos) next = s_.size();
        out.append(s_.substr(pos_, next - pos_));
        pos_ = next;
      } else if (at("<![CDATA[")) {
        pos_ += 9;
        size_t end = s_.find("]]>", pos_);
        if (end == std::string_view::npos) return fail("unterminated CDATA");
        // Copied as it stands: an &amp; inside CDATA remains five characters.
        out.append(s_.substr(pos_, end - pos_));
        pos_ = end + 3;
      } else if (at("<!--")) {
        pos_ += 4;
        if (!skip_past("-->")) return false;
      } else {
        Tag tag;
        // Whatever markup is left must be the element's own closing tag, as text elements cannot
        // hold other elements.
        if (!read_tag(tag)) return false;
        if (!tag.closing || tag.name != name) return fail("unexpected element in <" + std::string(name) + ">");
        return true;
      }
    }
  }

  bool scalar_text(const Tag& tag, std::string& out) {
    // <string/> counts as empty text. The parsers then decide: an empty string or empty data is
    // fine, an empty integer is refused.
    if (tag.self_closing) return true;
    return text(tag.name, out);
  }

  // Expects the opening tag to have been read already, and consumes everything up to and including
  // the matching closing tag.
  bool value(const Tag& tag, PlistValue& out, int depth) {
    if (tag.closing) return fail("unexpected closing tag");
    // Containers recurse through here, so this bounds the stack; the outermost value has depth 1.
    if (depth > plist_internal::kMaxDepth) return fail("nesting too deep");
    std::string_view n = tag.name;
    if (n == "dict") return dict(tag, out, depth);
    if (n == "array") return array(tag, out, depth);
    std::string t;
    if (!scalar_text(tag, t)) return false;
    if (n == "string") {
      out = std::move(t);
    } else if (n == "integer") {
      auto i = parse_integer(t);
      if (!i) return fail("bad integer");
      out = *i;
    } else if (n == "real") {
      auto d = parse_real(t);
      if (!d) return fail("bad real");
      out = *d;
    } else if (n == "true" || n == "false") {
      if (!trim(t).empty()) return fail("text in a boolean");
      out = n == "true";
    } else if (n == "date") {
      auto d = parse_date(t);
      if (!d) return fail("bad date");
      out = *d;
    } else if (n == "data") {
      auto d = decode_base64(t);
      if (!d) return fail("bad base64 data");
      out = PlistData{std::move(*d)};
    } else {
      return fail("unknown element <" + std::string(n) + ">");
    }
    return true;
  }

  // Reads the next element of a container, or its closing tag (done = true).
  bool next_child(std::string_view container, Tag& tag, bool& done) {
    if (!skip_misc(false)) return false;
    if (!read_tag(tag)) return false;
    // Set before the name is checked, but it counts only when true is returned.
    done = tag.closing;
    if (tag.closing && tag.name != container) return fail("mismatched closing tag");
    return true;
  }

  bool array(const Tag& tag, PlistValue& out, int depth) {
    PlistArray items;
    if (!tag.self_closing) {
      for (;;) {
        Tag child;
        bool done = false;
        if (!next_child("array", child, done)) return false;
        if (done) break;
        // The element is added first and then filled in place; nested containers use their own
        // vectors, so the reference holds.
        items.emplace_back();
        if (!value(child, items.back(), depth + 1)) return false;
      }
    }
    out = std::move(items);
    return true;
  }

  bool dict(const Tag& tag, PlistValue& out, int depth) {
    PlistDict entries;
    if (!tag.self_closing) {
      for (;;) {
        Tag key_tag;
        bool done = false;
        if (!next_child("dict", key_tag, done)) return false;
        if (done) break;
        if (key_tag.name != "key") return fail("dictionary entry without <key>");
        std::string key;
        if (!scalar_text(key_tag, key)) return false;
        Tag value_tag;
        if (!next_child("dict", value_tag, done)) return false;
        // A closing tag where the value should be, as in <dict><key>A</key></dict>.
        if (done) return fail("key without a value");
        entries.emplace_back(std::move(key), PlistValue());
        if (!value(value_tag, entries.back().second, depth + 1)) return false;
      }
    }
    // Sorts the entries for find() and settles keys given twice, so the last value wins.
    plist_internal::finish_dict(entries);
    out = std::move(entries);
    return true;
  }

  // Accepts a value inside <plist> or a bare one, with comments around it. The DOCTYPE is allowed
  // only before the first element.
  bool document(PlistValue& out) {
    if (!skip_misc(true)) return false;
    Tag tag;
    if (!read_tag(tag)) return false;
    if (tag.name == "plist" && !tag.closing) {
      if (tag.self_closing) return fail("empty plist");
      if (!skip_misc(false)) return false;
      Tag inner;
      if (!read_tag(inner)) return false;
      if (!value(inner, out, 1)) return false;
      if (!skip_misc(false)) return false;
      Tag end;
      // A second value would show up here as an opening tag and is refused, so a plist holds
      // exactly one.
      if (!read_tag(end)) return false;
      if (!end.closing || end.name != "plist") return fail("expected </plist>");
    } else if (!value(tag, out, 1)) {
      return false;
    }
    if (!skip_misc(false)) return false;
    // Only white space, comments and processing instructions may follow; skip_misc stops at
    // anything else.
    if (!eof()) return fail("text after the document");
    return true;
  }
};

}  // namespace

Result<PlistValue, std::string> parse_xml_plist(std::string_view text) { return XmlReader(text).run(); }

}  // namespace tw
