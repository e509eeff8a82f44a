#include "platform/office/xml_reader.h"
#include "platform/office/testing/unescape_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tw {
namespace {

// One event as a short line, so a whole stream compares as one vector.
std::string show(const XmlEvent& ev) {
  switch (ev.kind) {
    case XmlEventKind::start:
      return "<" + std::string(ev.name) + "|" + std::string(ev.attrs) + (ev.self_closing ? "/>" : ">");
    case XmlEventKind::end: return "</" + std::string(ev.name) + ">";
    case XmlEventKind::text: return "'" + std::string(ev.text) + "'";
    case XmlEventKind::eof: return "eof";
  }
  return "?";
}

std::vector<std::string> events(std::string_view xml) {
  std::vector<std::string> out;
  XmlReader reader(xml);
  for (XmlEvent ev = reader.next();; ev = reader.next()) {
    out.push_back(show(ev));
    if (ev.kind == XmlEventKind::eof) break;
  }
  return out;
}

using V = std::vector<std::string>;

TEST(XmlReader, EventStreams) {
  struct Case {
    std::string xml;
    V want;
  } cases[] = {
      {R"(<?xml version="1.0"?><!DOCTYPE x><w:p a="1"><w:t>x &amp; y</w:t><w:br/></w:p>)",
       {"<p|a=\"1\">", "<t|>", "'x &amp; y'", "</t>", "<br|/>", "</p>", "eof"}},
      // Comments vanish; CDATA is text; end tags are trimmed before the prefix goes.
      {"a<!-- <b> -->b<![CDATA[<c>&amp;]]></ x:c >", {"'a'", "'b'", "'<c>&amp;'", "</c>", "eof"}},
      // A tag without its ">" ends the events; what follows is ignored.
      {"text<p attr='1' never closed", {"'text'", "eof"}},
      // An unclosed comment or CDATA section runs to the end.
      {"x<!-- open", {"'x'", "eof"}},
      {"<![CDATA[open <t>", {"'open <t>'", "eof"}},
      // Quotes are not considered: a ">" inside a value ends the tag.
      {R"(<c v="a>b">)", {"<c|v=\"a>", "'b\">'", "eof"}},
      // A space before the name gives an empty name.
      {"< p>", {"<|p>", "eof"}},
      // Trailing slashes go; "/" just before ">" makes the tag self-closing.
      {"<a b='1' //><a/ >", {"<a|b='1' />", "<a/|>", "eof"}},
      // The first white space of any kind splits name from attributes,
      // U+3000 included; only that one character is dropped.
      {"<a\u3000 x='1'><b\tc='2'>", {"<a| x='1'>", "<b|c='2'>", "eof"}},
      {"", {"eof"}},
      {"<>", {"<|>", "eof"}},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.xml), c.want) << c.xml;
}

TEST(XmlReader, KeepsReturningEndAfterTheEnd) {
  XmlReader reader("<a");
  EXPECT_EQ(reader.next().kind, XmlEventKind::eof);
  EXPECT_EQ(reader.next().kind, XmlEventKind::eof);
}

TEST(XmlUnescape, References) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#65;&#x42;&#X43;&#+68;&#x+45;", "ABCDE"},
      {"&#x1F600;", "\U0001F600"},
      {"&#x10FFFF;", "\U0010FFFF"},
      {"&#0;", std::string(1, '\0')},
      // Surrogates, values above U+10FFFF, unknown names, overflow and
      // malformed numbers stay as written.
      {"&#xD800;&#x110000;&nbsp;&#4294967296;&#x;&#;&#+;&#-1;&#x1G;",
       "&#xD800;&#x110000;&nbsp;&#4294967296;&#x;&#;&#+;&#-1;&#x1G;"},
      // No ";" later: the "&" stays and the scan goes on after it.
      {"a & b &lt", "a & b &lt"},
      {"&&lt;", "&<"},
      {"&a&lt;", "&a<"},
      // A 9-byte name is looked at; a 10-byte one is copied undecoded.
      {"&#00000065;", "A"},
      {"&#000000065;", "&#000000065;"},
      {"&#x0000041;", "A"},
      {"&#x00000041;", "&#x00000041;"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
}

TEST(XmlUnescape, BoundedSearchGivesTheSameTextAsAnUnboundedOne) {
  std::mt19937 rng(7);
  const std::string alphabet = "&;#x0123456789aAbltgmpquos+ ";
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 40, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(xml_unescape(s), testing::unescape_unbounded(s)) << s;
  }
}

TEST(XmlUnescape, ManyAmpersandsWithoutSemicolonStayLinear) {
  // Each "&" looks at most ten bytes ahead, so a megabyte of them is quick;
  // a search to the end for each would not finish within the test's limit.
  std::string s;
  for (int i = 0; i < 1 << 20; ++i) s += "&abcdefghijk";
  s += ";";
  EXPECT_EQ(xml_unescape(s), s);
}

TEST(XmlAttributes, ParsedUpToTheFirstMalformedOne) {
  using P = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(parse_attributes(R"( a="1"  b = 'two' c="x'y")"), (P{{"a", "1"}, {"b", "two"}, {"c", "x'y"}}));
  EXPECT_EQ(parse_attributes(R"(a="1" b=2 c="3")"), (P{{"a", "1"}}));
  EXPECT_EQ(parse_attributes(R"(a="1" b=)"), (P{{"a", "1"}}));
  EXPECT_EQ(parse_attributes(R"(a="1" b="open)"), (P{{"a", "1"}}));
  EXPECT_EQ(parse_attributes("no equals"), P{});
}

TEST(XmlAttributes, ValueByLocalNameAndRelationshipId) {
  std::string_view attrs = R"(id="plain" w:val="Heading&#50;" r:id="rId&lt;7&gt;" val="second")";
  EXPECT_EQ(attribute_value(attrs, "val"), "Heading2");
  EXPECT_EQ(attribute_value(attrs, "id"), "plain");
  EXPECT_EQ(attribute_value(attrs, "Val"), std::nullopt);
  EXPECT_EQ(relationship_id(attrs), "rId<7>");
  EXPECT_EQ(relationship_id(R"(id="plain")"), std::nullopt);
  EXPECT_EQ(local_name("a:b:c"), "c");
  EXPECT_EQ(local_name("plain"), "plain");
}

}  // namespace
}  // namespace tw
