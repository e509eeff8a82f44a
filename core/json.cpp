/*
 * Reads JSON strictly by recursive descent and writes it back compact or indented. Both parse
 * functions run the same Parser template, which moves one position through the text: value looks
 * at the next byte and hands over to the method for that kind, and object and array call value
 * again for their content. A method that fails records the place and message in the shared error
 * and returns false, and its callers pass that straight up, so the first fault is the one
 * reported.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "core/utf8.h"

namespace tw {

std::string JsonError::text() const {
  return what + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonError text_place(std::string_view text, size_t consumed) {
  JsonError at;
  at.line = 1;
  for (size_t i = 0; i < consumed && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 0;
    } else {
      ++at.column;
    }
  }
  return at;
}

// Without a format, to_chars gives the shortest text that reads back as the same double, which
// fits the buffer easily. A whole number such as 5 would come out as "5", so ".0" is added to keep
// it recognisable as a float; "1e+30" already is and stays.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

namespace {

// The outermost container has depth 1, so 128 nested ones are read and the 129th fails. Each level
// is a recursive call, and the limit keeps hostile or broken input from exhausting the stack.
constexpr int kMaxDepth = 128;

template <class J>
class Parser {
 public:
  // Only a view is kept, so the text must outlive the parser.
  explicit Parser(std::string_view text) : s_(text) {}

  // Good for one call per parser, as the position is not reset. The whole text must be a single
  // value with nothing but whitespace around it.
  Result<J, JsonError> run() {
    J out;
    skip_ws();
    if (!value(out, 0)) return Err{std::move(err_)};
    skip_ws();
    if (pos_ < s_.size()) {
      fail_at_current("trailing characters");
      return Err{std::move(err_)};
    }
    return out;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  JsonError err_;

  // Line and column of the byte at index `at` (the last byte consumed when an
  // error is noticed): 1-based lines, and the column of that byte on its line.
  void fail(std::string what, size_t consumed) {
    err_ = text_place(s_, consumed);
    err_.what = std::move(what);
  }
  // One is added because the current byte itself counts as consumed; the column then names that
  // byte and not the one before it.
  void fail_at_current(std::string what) { fail(std::move(what), pos_ + 1); }
  void fail_eof(std::string what) { fail(std::move(what), s_.size()); }

  bool eof() const { return pos_ >= s_.size(); }
  // Callers must have ruled out eof() first; there is no byte to read at the end.
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pos_;
      else break;
    }
  }

  // Expects whitespace to be skipped already. `depth` is the number of containers around this
  // value, and only an object or array adds one to it.
  bool value(J& out, int depth) {
    if (eof()) {
      fail_eof("EOF while parsing a value");
      return false;
    }
    char c = peek();
    switch (c) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't': return literal("true", out, J(true));
      case 'f': return literal("false", out, J(false));
      case 'n': return literal("null", out, J(nullptr));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        fail_at_current("expected value");
        return false;
    }
  }

  // Does not look at what follows the word: in "truex" the literal succeeds, and the caller then
  // finds the x where it wants a comma, a bracket or the end. A wrong letter is reported at its
  // own place, so "trux" fails at column 4.
  bool literal(std::string_view word, J& out, J v) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= s_.size()) {
        fail_eof("EOF while parsing a value");
        return false;
      }
      if (s_[pos_ + i] != word[i]) {
        fail("expected ident", pos_ + i + 1);
        return false;
      }
    }
    pos_ += word.size();
    out = std::move(v);
    return true;
  }

  // Walks the number by JSON's grammar first and converts afterwards, because from_chars alone
  // would accept forms JSON forbids, such as "1." or "01".
  bool number(J& out) {
    size_t start = pos_;
    bool neg = false;
    if (peek() == '-') {
      neg = true;
      ++pos_;
    }
    if (eof()) {
      fail_eof("EOF while parsing a value");
      return false;
    }
    // A leading zero must stand alone before the point or exponent: "0", "0.5" and "0e1" pass,
    // "01" does not.
    if (peek() == '0') {
      ++pos_;
      if (!eof() && peek() >= '0' && peek() <= '9') {
        fail_at_current("invalid number");
        return false;
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      fail_at_current("invalid number");
      return false;
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (eof()) {
        fail_eof("EOF while parsing a value");
        return false;
      }
      if (!(peek() >= '0' && peek() <= '9')) {
        fail_at_current("invalid number");
        return false;
      }
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
      if (eof()) {
        fail_eof("EOF while parsing a value");
        return false;
      }
      if (!(peek() >= '0' && peek() <= '9')) {
        fail_at_current("invalid number");
        return false;
      }
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    // Integers keep their exact value where 64 bits can hold it: negative ones as int64_t, the
    // rest as uint64_t. So 18446744073709551615 stays an integer, while 18446744073709551616 falls
    // through and becomes a double, losing precision.
    if (!is_float) {
      if (neg) {
        int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
          out = v;
          return true;
        }
      } else {
        uint64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
          out = v;
          return true;
        }
      }
      // Too large for 64 bits: read as a float, as lenient readers do.
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // A number such as 1e400 is an error here and never turns into infinity, which JSON could not
    // write back.
    if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && std::isinf(d))) {
      fail("number out of range", pos_);
      return false;
    }
    if (r.ec != std::errc()) {
      fail("invalid number", pos_);
      return false;
    }
    out = d;
    return true;
  }

  // Reads exactly four digits of either case and leaves the position after them. For "00e9" the
  // value goes 0, 0, 14, 233.
  bool hex4(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) {
        fail_eof("EOF while parsing a string");
        return false;
      }
      char c = peek();
      uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else {
        fail_at_current("invalid escape");
        return false;
      }
      v = v * 16 + d;
      ++pos_;
    }
    return true;
  }

  // Called with the position on the opening quote, leaves it after the closing one and appends the
  // decoded text to `out`. Used for keys as well as values.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (eof()) {
        fail_eof("EOF while parsing a string");
        return false;
      }
      // Unsigned, because where char is signed a byte of 0x80 or more would be negative and be
      // taken for a control character below.
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c < 0x20) {
        fail_at_current("control character (\\u0000-\\u001F) found while parsing a string");
        return false;
      }
      if (c != '\\') {
        // Copy a run of plain bytes, checking that they are UTF-8.
        size_t start = pos_;
        // The first byte is known to be none of the stops, so each run makes progress. No byte of
        // a multi-byte UTF-8 character equals a quote, a backslash or a control character, so a
        // run never ends inside a valid one.
        while (pos_ < s_.size()) {
          unsigned char b = static_cast<unsigned char>(s_[pos_]);
          if (b == '"' || b == '\\' || b < 0x20) break;
          ++pos_;
        }
        std::string_view run = s_.substr(start, pos_ - start);
        if (!valid_utf8(run)) {
          fail("invalid unicode code point", pos_);
          return false;
        }
        out.append(run);
        continue;
      }
      ++pos_;
      if (eof()) {
        fail_eof("EOF while parsing a string");
        return false;
      }
      char e = peek();
      ++pos_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // The second half of a surrogate pair cannot come first, and it is no character by
          // itself.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("lone leading surrogate in hex escape", pos_);
            return false;
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              pos_ += 2;
              uint32_t lo;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) {
                fail("lone leading surrogate in hex escape", pos_);
                return false;
              }
              // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              // The result is always above U+FFFF, so append_utf8 never gets a surrogate.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              fail("unexpected end of hex escape", pos_);
              return false;
            }
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail("invalid escape", pos_);
          return false;
      }
    }
    return true;
  }

  bool object(J& out, int depth) {
    if (depth > kMaxDepth) {
      fail_at_current("recursion limit exceeded");
      return false;
    }
    ++pos_;
    out = J::object();
    std::set<std::string> seen;
    skip_ws();
    if (eof()) {
      fail_eof("EOF while parsing an object");
      return false;
    }
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (eof()) {
        fail_eof("EOF while parsing an object");
        return false;
      }
      if (peek() != '"') {
        fail_at_current("key must be a string");
        return false;
      }
      std::string key;
      if (!string(key)) return false;
      if (!seen.insert(key).second) {
        fail("duplicate field `" + key + "`", pos_);
        return false;
      }
      skip_ws();
      if (eof()) {
        fail_eof("EOF while parsing an object");
        return false;
      }
      if (peek() != ':') {
        fail_at_current("expected `:`");
        return false;
      }
      ++pos_;
      skip_ws();
      J member;
      // Passes this object's own depth; value adds one if the member is a container.
      if (!value(member, depth)) return false;
      out[key] = std::move(member);
      bool closed = false;
      if (!comma_or_close('}', "EOF while parsing an object", closed)) return false;
      if (closed) return true;
    }
  }

  bool array(J& out, int depth) {
    if (depth > kMaxDepth) {
      fail_at_current("recursion limit exceeded");
      return false;
    }
    ++pos_;
    out = J::array();
    skip_ws();
    if (eof()) {
      fail_eof("EOF while parsing a list");
      return false;
    }
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      J item;
      // An empty array has returned by now, so a value is required here, and "[,]" fails with
      // "expected value".
      if (!value(item, depth)) return false;
      out.push_back(std::move(item));
      bool closed = false;
      if (!comma_or_close(']', "EOF while parsing a list", closed)) return false;
      if (closed) return true;
    }
  }

  // After a member or an item: a comma with more to come, or the closing
  // bracket (`closed`); false on anything else, the fault recorded.
  bool comma_or_close(char close, const char* eof_text, bool& closed) {
    skip_ws();
    if (eof()) {
      fail_eof(eof_text);
      return false;
    }
    if (peek() == ',') {
      ++pos_;
      // Looks past the comma only to give "[1, ]" its own message. At the end of the text it still
      // returns true, and the caller's next read reports the EOF.
      skip_ws();
      if (!eof() && peek() == close) {
        fail_at_current("trailing comma");
        return false;
      }
      return true;
    }
    if (peek() == close) {
      ++pos_;
      closed = true;
      return true;
    }
    fail_at_current(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    return false;
  }
};

}  // namespace

Result<Json, JsonError> parse_json(std::string_view text) { return Parser<Json>(text).run(); }

Result<OrderedJson, JsonError> parse_json_ordered(std::string_view text) {
  return Parser<OrderedJson>(text).run();
}

// An indent of -1 puts everything on one line, and false leaves characters beyond ASCII unescaped.
// With the replace handler, a string that is not UTF-8 is written with U+FFFD in place of the bad
// bytes, where the library's default would throw.
std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string to_json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
// Differs from to_json_text only in the indent: two spaces a level, with line breaks.
std::string to_json_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string to_json_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tw
