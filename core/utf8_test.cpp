#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

// The validator and the lossy conversion must agree: a text is valid exactly
// when the conversion leaves it as it is.
TEST(Utf8, ValidatorAgreesWithTheLossyConversion) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII longer than eight bytes", true},
      {"\xC3\xA9t\xC3\xA9", true},                     // 2 bytes
      {"\xE2\x82\xAC", true},                          // 3 bytes
      {"\xF0\x9F\x90\xB1", true},                      // 4 bytes
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xEF\xBF\xBD", true},                          // U+FFFD itself
      {"abcdefgh\xC3\xA9", true},                      // after a fast ASCII word
      {"\xC0\xAF", false},                             // overlong "/"
      {"\xE0\x80\xAF", false},                         // overlong, 3 bytes
      {"\xF0\x80\x80\xAF", false},                     // overlong, 4 bytes
      {"\xED\xA0\x80", false},                         // a surrogate
      {"\xF4\x90\x80\x80", false},                     // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},                     // no such lead byte
      {"\x80", false},                                 // a lone continuation
      {"\xE2\x82", false},                             // cut short at the end
      {"abcdefg\xE2\x82", false},                      // cut short after ASCII
      {"\xC3(", false},                                // continuation missing
      {std::string("a\0b", 3), true},                  // NUL is a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes) == c.bytes, c.valid);
  }
}

TEST(Utf8, CharAtDecodesOneCharacterOrOneBadByte) {
  char32_t cp = 0;
  EXPECT_EQ(utf8_char_at("a", 0, cp), 1u);
  EXPECT_EQ(cp, U'a');
  EXPECT_EQ(utf8_char_at("x\xE2\x82\xAC", 1, cp), 3u);
  EXPECT_EQ(cp, U'\u20AC');
  EXPECT_EQ(utf8_char_at("\xF0\x9F\x90\xB1", 0, cp), 4u);
  EXPECT_EQ(cp, U'\U0001F431');
  EXPECT_EQ(utf8_char_at("\xE2\x82", 0, cp), 1u);  // cut short
  EXPECT_EQ(cp, U'\uFFFD');
  EXPECT_EQ(utf8_char_at("\xED\xA0\x80", 0, cp), 1u);  // surrogate
  EXPECT_EQ(cp, U'\uFFFD');
}

TEST(Utf8, AppendWritesEachLengthAndRoundTrips) {
  for (uint32_t cp : {0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string out;
    append_utf8(out, cp);
    ASSERT_TRUE(valid_utf8(out)) << cp;
    char32_t back = 0;
    EXPECT_EQ(utf8_char_at(out, 0, back), out.size());
    EXPECT_EQ(back, cp);
  }
}

}  // namespace
}  // namespace tw
