/*
 * Pins the exact error texts of the argument readers along with the values they read, since pages
 * show these texts. Most cases go through small records read from JSON literals. Others call a
 * single-value reader, the fixed-text reader or the lenient one directly.
 */
#include "core/args.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

struct NodeArgs {
  uint32_t node = 0;
  std::optional<uint8_t> depth;
  std::optional<uint64_t> offset;
  std::optional<uint64_t> limit;
};

// The order of this list is also the order of the elements when the record is given as an array.
ReadError read_node(const Json& args, NodeArgs& a) {
  return read_record(args, "NodeArgs",
                     {field("node", a.node), optional("depth", a.depth),
                      optional("offset", a.offset, "usize"), optional("limit", a.limit, "usize")});
}

// Dereferences the parse result unchecked, so every text passed here must be valid JSON.
Json j(const char* text) { return *parse_json(text); }

TEST(ReadRecord, NodeArgsTable) {
  struct Case {
    const char* args;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"node": 5})", nullptr},
      {"[5]", nullptr},
      {"[5, 2]", nullptr},
      {R"({"node": 5, "depth": null, "limit": null})", nullptr},
      {R"({"node": 5, "extra": true})", nullptr},
      {"{}", "missing field `node`"},
      {R"({"node": "5"})", "invalid type: string \"5\", expected u32"},
      {R"({"node": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"node": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"node": 5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"node": 1, "depth": 256})", "invalid value: integer `256`, expected u8"},
      {"[]", "invalid length 0, expected struct NodeArgs with 4 elements"},
      {"[1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct NodeArgs"},
      {R"({"node": 1, "limit": true})", "invalid type: boolean `true`, expected usize"},
      {R"({"node": 1, "offset": []})", "invalid type: sequence, expected usize"},
  };
  for (const auto& c : cases) {
    // A fresh record for each row, so no value is carried over from the row before.
    NodeArgs a;
    auto e = read_node(j(c.args), a);
    if (c.error) {
      ASSERT_TRUE(e.has_value()) << c.args;
      EXPECT_EQ(*e, c.error) << c.args;
    } else {
      EXPECT_FALSE(e.has_value()) << c.args << ": " << *e;
      // Rows that are meant to read must all have node 5, since this one check serves them all.
      EXPECT_EQ(a.node, 5u);
    }
  }
  NodeArgs a;
  // The array may stop early: 5 goes to node, 2 to depth, and the optional fields after them stay
  // empty.
  ASSERT_FALSE(read_node(j("[5, 2]"), a));
  EXPECT_EQ(a.depth, 2);
  EXPECT_FALSE(a.offset.has_value());
}

// A defaulted field may be left out, but null is handed to the boolean reader and refused; an
// optional field would take it as none.
TEST(ReadRecord, DefaultedBoolAcceptsAbsenceButNotNull) {
  std::string query;
  bool contents = false;
  std::optional<std::string> scope;
  auto read = [&](const char* text) {
    return read_record(j(text), "SearchArgs",
                       {field("query", query), defaulted("contents", contents), optional("scope", scope)});
  };
  EXPECT_FALSE(read(R"({"query": "x"})"));
  EXPECT_FALSE(contents);
  EXPECT_EQ(*read(R"({"query": "x", "contents": null})"), "invalid type: null, expected a boolean");
}

TEST(ReadRecord, FloatsTakeIntegersAndWidenToInfinity) {
  float w = 0;
  EXPECT_FALSE(read_value(j("800"), w));
  EXPECT_EQ(w, 800.0f);
  // 1e300 is far above the largest float, about 3.4e38, so it reads without an error and becomes
  // infinity.
  EXPECT_FALSE(read_value(j("1e300"), w));
  EXPECT_TRUE(std::isinf(w));
  EXPECT_EQ(*read_value(j("\"1\""), w), "invalid type: string \"1\", expected f32");
}

TEST(ReadRecord, ObjectMembersAreVisitedInByteOrder) {
  // Both members are wrong; the one whose name sorts first is reported.
  uint32_t b = 0, a = 0;
  // b comes first both in the text and in the field list, so only the sorted order of the parsed
  // members can make a the one reported.
  auto e = read_record(j(R"({"b": "x", "a": "y"})"), "T", {field("b", b), field("a", a)});
  EXPECT_EQ(*e, "invalid type: string \"y\", expected u32");
}

TEST(ReadRecord, UnknownVariantText) {
  EXPECT_EQ(unknown_variant("soon", {"minutes", "forever", "downloads", "idle"}),
            "unknown variant `soon`, expected one of `minutes`, `forever`, `downloads`, `idle`");
}

TEST(ReadRecord, FixedTextForObjectsOnly) {
  std::string id;
  // The last text would read well as a record in array form; it is refused because only an object
  // is accepted here.
  for (const char* bad : {"{}", R"({"id": 5})", "null", R"(["fox"])"}) {
    EXPECT_EQ(read_object(j(bad), "IdArgs", {field("id", id)}, "id: string"), "id: string") << bad;
  }
  // Comparing with nullopt checks that no error came back; the value itself is checked next.
  EXPECT_EQ(read_object(j(R"({"id": "fox"})"), "IdArgs", {field("id", id)}, "id: string"), std::nullopt);
  EXPECT_EQ(id, "fox");
}

// The second row has two unreadable members, a number for a string and a negative for an unsigned,
// and both fields keep what they had. An array is not matched by position here, so its "Pack" is
// ignored.
TEST(ReadRecord, HintsKeepTheirDefaultsWhenUnreadable) {
  struct Case {
    const char* args;
    std::string kind;
    std::optional<uint64_t> minutes;
  } cases[] = {
      {R"({"kind": "Pack", "minutes": 5})", "Pack", 5},
      {R"({"kind": 3, "minutes": -5})", "Mibo", std::nullopt},
      {R"({"minutes": 1.5, "other": true})", "Mibo", std::nullopt},
      {R"(["Pack", 5])", "Mibo", std::nullopt},
      {"null", "Mibo", std::nullopt},
  };
  for (const auto& c : cases) {
    // Set anew for each row; a row that expects "Mibo" shows that the reader left the field alone.
    std::string kind = "Mibo";
    std::optional<uint64_t> minutes;
    read_hints(j(c.args), {field("kind", kind), optional("minutes", minutes, "u64")});
    EXPECT_EQ(kind, c.kind) << c.args;
    EXPECT_EQ(minutes, c.minutes) << c.args;
  }
}

}  // namespace
}  // namespace tw
