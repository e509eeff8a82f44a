/*
 * Pins down what callers of the JSON reader and writers rely on: number kinds, member order,
 * escape decoding, exact error texts with their places, the depth limit and the float form. Each
 * test feeds literal text through the public functions and shares no state with the others.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(JsonReader, KeepsIntegersAndFloatsApart) {
  auto v = parse_json(R"({"a": 5, "b": 5.0, "c": -3, "d": 18446744073709551615, "e": 1e2})");
  ASSERT_TRUE(v.ok()) << v.error().text();
  EXPECT_TRUE((*v)["a"].is_number_unsigned());
  EXPECT_TRUE((*v)["b"].is_number_float());
  EXPECT_TRUE((*v)["c"].is_number_integer());
  // This is 2^64 - 1, the largest uint64_t; going through a double or a signed integer would
  // change it.
  EXPECT_EQ((*v)["d"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE((*v)["e"].is_number_float());
}

TEST(JsonReader, ObjectsComeOutInByteOrderOrInDeclaredOrder) {
  const char* text = R"({"b": 1, "a": 2, "C": 3})";
  EXPECT_EQ(to_json_text(*parse_json(text)), R"({"C":3,"a":2,"b":1})");
  EXPECT_EQ(to_json_text(*parse_json_ordered(text)), R"({"b":1,"a":2,"C":3})");
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
  // The pair d83d, de00 joins as 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, which is the four bytes
  // F0 9F 98 80 in UTF-8.
  auto v = parse_json(R"(["a\"\\\/\n\u00e9\ud83d\ude00"])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)[0].get<std::string>(), "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
}

struct BadCase {
  const char* text;
  const char* error;
};

TEST(JsonReader, RefusesWithPlaceOfFault) {
  const BadCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1,\n\"a\":2}", "duplicate field `a` at line 2 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().text(), c.error) << c.text;
  }
}

TEST(JsonReader, DeepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  auto v = parse_json(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().what, "recursion limit exceeded");
}

TEST(FloatText, ShortestFormKeepsPointZero) {
  EXPECT_EQ(float_text(5.0), "5.0");
  EXPECT_EQ(float_text(0.1), "0.1");
  EXPECT_EQ(float_text(-2.5), "-2.5");
  EXPECT_EQ(float_text(1e300), "1e+300");
}

}  // namespace
}  // namespace tw
