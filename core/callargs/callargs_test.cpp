/*
 * Pins the exact fault texts of the argument records, as callers see them, and the values read on
 * success. Most cases go through one helper that reads a JSON text into a fresh record and gives
 * back only the fault. Where the values matter, the record is read directly and then inspected.
 */
#include "core/callargs/callargs.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// The text must be valid JSON, as the parse result is dereferenced unchecked.
Json j(const char* text) { return *parse_json(text); }

// An empty string means the record was accepted, which is what "" stands for in the tables below.
template <class R>
std::string fault(const char* args) {
  R r{};
  auto e = read_args(j(args), r);
  return e ? *e : "";
}

TEST(CallArgs, NodeArgs) {
  // The array may stop early when only optional members are left out, so `limit` stays unset.
  auto a = read_args<NodeArgs>("children", j("[5, 2]"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->node, 5u);
  EXPECT_EQ(a->depth, 2);
  EXPECT_FALSE(a->limit.has_value());

  auto bad = read_args<NodeArgs>("node", j("null"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), bad_args("node", "invalid type: null, expected struct NodeArgs"));
  // The expected count covers all four members, although three of them are optional.
  EXPECT_EQ(fault<NodeArgs>("[]"), "invalid length 0, expected struct NodeArgs with 4 elements");
  EXPECT_EQ(fault<NodeArgs>(R"({"node": 1, "limit": -3})"), "invalid value: integer `-3`, expected usize");
}

TEST(CallArgs, OtherRecords) {
  // `fault` holds the text already produced, since the reads run while the table is being built.
  struct Case {
    std::string fault;
    std::string want;
  } cases[] = {
      {fault<TreemapArgs>(R"({"node": 0, "width": 800, "height": 600})"), ""},
      {fault<TreemapArgs>(R"({"node": 0, "width": 800})"), "missing field `height`"},
      {fault<TreemapArgs>(R"({"node": 0, "width": "8", "height": 1})"), "invalid type: string \"8\", expected f32"},
      {fault<TreemapArgs>("[0]"), "invalid length 1, expected struct TreemapArgs with 3 elements"},
      {fault<TargetArgs>("[]"), "invalid length 0, expected struct TargetArgs with 1 element"},
      {fault<AskArgs>(R"({"target": "home"})"), "missing field `message`"},
      {fault<PathArgs>(R"({"path": 3})"), "invalid type: integer `3`, expected a string"},
      {fault<SearchArgs>(R"({"query": "x"})"), ""},
      {fault<SearchArgs>(R"({"query": "x", "contents": null})"), "invalid type: null, expected a boolean"},
      {fault<SearchArgs>(R"({"query": "x", "scope": null})"), ""},
      {fault<SearchArgs>("[\"x\"]"), ""},
      {fault<KeyArgs>("{}"), "missing field `key`"},
      {fault<EndArgs>(R"({"pid": 10, "started": 7})"), ""},
      {fault<EndArgs>(R"({"pid": 10, "started": -7})"), "invalid value: integer `-7`, expected u64"},
      {fault<EndArgs>("[10]"), "invalid length 1, expected struct EndArgs with 3 elements"},
      {fault<IndexArgs>(R"({"index": 1.5})"), "invalid type: floating point `1.5`, expected usize"},
      {fault<LoginItemsArgs>("\"x\""), "invalid type: string \"x\", expected struct LoginItemsArgs"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fault, c.want);

  TreemapArgs t;
  // A returned value is a fault, so ASSERT_FALSE means the read succeeded.
  ASSERT_FALSE(read_args(j(R"({"node": 0, "width": 800, "height": 1e300})"), t));
  EXPECT_EQ(t.width, 800.0f);
  EXPECT_TRUE(std::isinf(t.height)) << "beyond the float range becomes an infinity";
  EndArgs e;
  ASSERT_FALSE(read_args(j(R"({"pid": 10, "started": 7})"), e));
  // A member left out keeps the default of the record.
  EXPECT_FALSE(e.force);
}

TEST(CallArgs, Mode) {
  EXPECT_EQ(fault<Mode>(R"({"mode": "soon"})"),
            "unknown variant `soon`, expected one of `minutes`, `forever`, `downloads`, `idle`");
  EXPECT_EQ(fault<Mode>(R"({"mode": "minutes"})"), "missing field `minutes`");
  EXPECT_EQ(fault<Mode>("{}"), "missing field `mode`");
  EXPECT_EQ(fault<Mode>(R"({"mode": 1})"), "invalid type: integer `1`, expected variant identifier");
  // The tag itself is not counted, hence length 0 for an array of one element.
  EXPECT_EQ(fault<Mode>(R"(["minutes"])"), "invalid length 0, expected struct variant Mode::Minutes with 1 element");
  EXPECT_EQ(fault<Mode>("null"), "invalid type: null, expected internally tagged enum Mode");
  EXPECT_EQ(fault<Mode>(R"({"mode": "minutes", "minutes": -1})"), "invalid value: integer `-1`, expected u32");

  Mode m;
  // The unknown member "x" is ignored.
  ASSERT_FALSE(read_args(j(R"({"mode": "minutes", "minutes": 30, "x": 1})"), m));
  EXPECT_EQ(m.kind, Mode::Kind::minutes);
  EXPECT_EQ(m.minutes, 30u);
  // The same record is reused, so this also shows that an earlier kind is overwritten.
  ASSERT_FALSE(read_args(j(R"(["idle"])"), m));
  EXPECT_EQ(m.kind, Mode::Kind::idle);
}

}  // namespace
}  // namespace tw
