/*
 * Checks both property-list readers and the file loader against good and broken input. Fixture
 * files hold the same data in XML and binary form, so one set of expectations serves both. Broken
 * binary files are assembled by hand from raw objects, with a helper adding the offset table and
 * trailer. Every case goes through the public functions and looks at the resulting tree or at the
 * refusal.
 */
#include "core/plist/plist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "core/atomic_file.h"

namespace tw {
namespace {

// The path is relative, so the tests must run from a directory that contains testdata.
std::string fixture(const char* name) { return *read_file(std::string("testdata/") + name); }

// The result points into `v`, or to the static fallback, so `v` must outlive it. The fallback
// differs from an empty string, which lets a test tell a missing key from an empty value.
const std::string& str(const PlistValue& v, const char* key) {
  static const std::string none = "<none>";
  const PlistValue* x = v.find(key);
  return x && x->as_string() ? *x->as_string() : none;
}

// A binary plist from hand-made objects: references are one byte, offsets two.
std::string bplist(const std::vector<std::string>& objects, uint8_t top = 0) {
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  // The table starts right after the last object. With the single object 10 07 the object lies at
  // 8, the table at 10 and the trailer at 12, 44 bytes in all.
  size_t table = out.size();
  for (size_t off : offsets) {
    out += static_cast<char>(off >> 8);
    out += static_cast<char>(off & 0xFF);
  }
  std::string trailer(32, '\0');
  // Only the low bytes of the trailer's numbers are set, so this serves up to 255 objects and a
  // table offset below 65536.
  trailer[6] = 2;
  trailer[7] = 1;
  trailer[15] = static_cast<char>(objects.size());
  trailer[23] = static_cast<char>(top);
  trailer[30] = static_cast<char>(table >> 8);
  trailer[31] = static_cast<char>(table & 0xFF);
  return out + trailer;
}

TEST(Plist, BothFormsOfAJobReadTheSame) {
  auto xml = parse_plist(fixture("job.xml.plist"));
  auto bin = parse_plist(fixture("job.bplist"));
  ASSERT_TRUE(xml.ok()) << xml.error();
  ASSERT_TRUE(bin.ok()) << bin.error();
  // Compares the whole trees, so what is checked below on the binary one holds for the XML one
  // too.
  EXPECT_EQ(*xml, *bin);
  EXPECT_EQ(str(*bin, "Label"), "com.example.agent");
  // Non-ASCII text is stored as UTF-16 in the binary form.
  EXPECT_EQ(str(*bin, "Name"), "caf\u00e9 \u2603 \U0001F600");
  const PlistArray* args = bin->find("ProgramArguments")->as_array();
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 3u);
  EXPECT_EQ(*(*args)[2].as_string(), "/Applications/Example App.app/");
  EXPECT_EQ(*bin->find("RunAtLoad")->as_bool(), true);
  EXPECT_EQ(bin->find("KeepAlive")->as_dict()->size(), 1u);
  EXPECT_EQ(bin->find("StartInterval")->as_integer()->as_unsigned(), 3600u);
}

TEST(Plist, IntegersKeepTheirSignInBothForms) {
  for (const char* name : {"integers.xml.plist", "integers.bplist"}) {
    auto v = parse_plist(fixture(name));
    ASSERT_TRUE(v.ok()) << name << ": " << v.error();
    const PlistInteger* neg = v->find("Neg")->as_integer();
    const PlistInteger* big = v->find("Big")->as_integer();
    EXPECT_EQ(neg->as_unsigned(), std::nullopt) << name;
    EXPECT_EQ(neg->as_signed(), -5) << name;
    // This is 2^64 - 5, the same 64 bits as -5; only the `negative` flag tells the two apart.
    EXPECT_EQ(big->as_unsigned(), 18446744073709551611ull) << name;
    EXPECT_EQ(big->as_signed(), std::nullopt) << name;
    EXPECT_EQ(v->find("Min")->as_integer()->as_signed(), INT64_MIN) << name;
    EXPECT_EQ(v->find("Max63")->as_integer()->as_unsigned(), uint64_t{INT64_MAX}) << name;
    EXPECT_EQ(*v->find("Real")->as_real(), 1.5) << name;
    // The length is given because the data begins with a zero byte, which would end a plain C
    // string.
    EXPECT_EQ(v->find("Data")->as_data()->bytes, std::string("\x00\x01\xff", 3)) << name;
    EXPECT_TRUE(v->find("Empty")->as_dict()->empty()) << name;
    EXPECT_EQ(v->find("Arr")->as_array()->size(), 3u) << name;
  }
}

TEST(Plist, XmlDetails) {
  auto v = parse_xml_plist(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a note -->\n<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>"
      "<plist version='1.0'><dict>"
      "<key>A</key><string>a &amp; b &lt;c&gt; &#x41;&#66; <![CDATA[<raw>&amp;]]><!-- gone --></string>"
      "<!-- between --><key>Dup</key><integer>1</integer><key>Dup</key><integer>2</integer>"
      "<key>Hex</key><integer> 0x1F </integer><key>Empty</key><string/>"
      "<key>F</key><false></false><key>When</key><date>2001-01-02T00:00:01Z</date>"
      "<key>Inf</key><real>-infinity</real>"
      "</dict></plist>\n");
  ASSERT_TRUE(v.ok()) << v.error();
  // Entities and character references are decoded, CDATA keeps its &amp; as written, and the
  // comment leaves no trace.
  EXPECT_EQ(str(*v, "A"), "a & b <c> AB <raw>&amp;");
  EXPECT_EQ(v->find("Dup")->as_integer()->as_unsigned(), 2u);  // the last one wins
  EXPECT_EQ(v->find("Hex")->as_integer()->as_unsigned(), 31u);
  EXPECT_EQ(str(*v, "Empty"), "");
  EXPECT_EQ(*v->find("F")->as_bool(), false);
  // One day and one second after the 2001 epoch: 86400 + 1.
  EXPECT_EQ(v->find("When")->as_date()->seconds, 86401.0);
  EXPECT_TRUE(std::isinf(*v->find("Inf")->as_real()));
  // A bare value without the plist element is read too.
  auto bare = parse_xml_plist("<array><true/></array>");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->as_array()->size(), 1u);
}

TEST(Plist, MalformedXmlIsRefused) {
  std::string deep;
  // 400 levels exceed kMaxDepth (256), so the reader stops at the depth limit before it reaches
  // the missing closing tags.
  for (int i = 0; i < 400; ++i) deep += "<array>";
  // The two long integers lie just outside the range: 2^64, and one below -2^63.
  const std::string cases[] = {
      "",
      "<plist/>",
      "<plist><dict><key>A</key></dict></plist>",
      "<plist><dict><string>x</string></dict></plist>",
      "<plist><integer>18446744073709551616</integer></plist>",
      "<plist><integer>-9223372036854775809</integer></plist>",
      "<plist><integer>12abc</integer></plist>",
      "<plist><integer></integer></plist>",
      "<plist><real>1.5x</real></plist>",
      "<plist><data>A</data></plist>",
      "<plist><data>AA=A</data></plist>",
      "<plist><date>2001-13-01T00:00:00Z</date></plist>",
      "<plist><true>yes</true></plist>",
      "<plist><string>a &bogus; b</string></plist>",
      "<plist><string>&#0;</string></plist>",
      "<plist><string>&#xD800;</string></plist>",
      "<plist><string>a<b/></string></plist>",
      "<plist><string>open",
      "<plist><string>\xff</string></plist>",
      "<plist><thing/></plist>",
      "<plist><array></dict></plist>",
      "<plist><true/><true/></plist>",
      "<plist><true/></plist> trailing",
      "<plist><string a=b>x</string></plist>",
      deep,
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_plist(c).ok()) << c.substr(0, 80);
}

TEST(Plist, HostileBinaryIsRefused) {
  // Object 0 is an array that holds itself.
  EXPECT_FALSE(parse_binary_plist(bplist({"\xA1\x00"})).ok());
  // A reference beyond the object count.
  EXPECT_FALSE(parse_binary_plist(bplist({"\xA1\x05"})).ok());
  // A string longer than the file.
  EXPECT_FALSE(parse_binary_plist(bplist({"\x5F\x10\xF0" "abc"})).ok());
  // Non-ASCII bytes in an ASCII string, a lone surrogate, a non-string key.
  EXPECT_FALSE(parse_binary_plist(bplist({"\x51\xE9"})).ok());
  EXPECT_FALSE(parse_binary_plist(bplist({std::string("\x61\xD8\x00", 3)})).ok());
  // The dictionary uses object 1, the integer 1, as both key and value.
  EXPECT_FALSE(parse_binary_plist(bplist({"\xD1\x01\x01", std::string("\x10\x01", 2)})).ok());
  // 16-byte integer whose high half is not a sign extension.
  EXPECT_FALSE(parse_binary_plist(bplist({std::string("\x14\x00\x00\x00\x00\x00\x00\x00\x01", 9) +
                                          std::string(8, '\0')}))
                   .ok());
  // Forty arrays, each holding the next one twice: 2^40 values if expanded.
  std::vector<std::string> objects;
  // Array i refers twice to object i + 1, and object 40 is a plain integer. The nesting reaches
  // only 41 levels, so the object count has to stop it, not the depth limit.
  for (int i = 0; i < 40; ++i) {
    std::string a = "\xA2";
    a += static_cast<char>(i + 1);
    a += static_cast<char>(i + 1);
    objects.push_back(a);
  }
  objects.push_back(std::string("\x10\x07", 2));
  auto laughs = parse_binary_plist(bplist(objects));
  ASSERT_FALSE(laughs.ok());
  EXPECT_EQ(laughs.error(), "binary plist: too many objects");
  // Truncated files and broken trailers.
  std::string good = bplist({std::string("\x10\x07", 2)});
  // The untouched file must parse, so that each refusal below is due to its one change.
  ASSERT_TRUE(parse_binary_plist(good).ok());
  EXPECT_EQ(*parse_binary_plist(good)->as_integer()->as_unsigned(), 7u);
  // One byte less shifts where the trailer is taken from, and the offset size then reads as 0.
  EXPECT_FALSE(parse_binary_plist(good.substr(0, good.size() - 1)).ok());
  std::string bad_top = good;
  // Byte 23 of the trailer, the low byte of the top object's index: index 3 in a file with one
  // object.
  bad_top[bad_top.size() - 9] = 3;
  EXPECT_FALSE(parse_binary_plist(bad_top).ok());
  std::string bad_offset = good;
  bad_offset[bad_offset.size() - 34] = 0x7F;  // the object's offset points into the table
  EXPECT_FALSE(parse_binary_plist(bad_offset).ok());
}

TEST(Plist, SharedObjectsWithinBoundsAreExpanded) {
  // A dictionary whose two keys share one value object.
  auto v = parse_binary_plist(bplist({"\xD2\x01\x02\x03\x03", "\x51" "a", "\x51" "b", "\x52hi"}));
  // The shared flag is cleared between the two uses, so the second one is not taken for a cycle.
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(str(*v, "a"), "hi");
  EXPECT_EQ(str(*v, "b"), "hi");
}

TEST(Plist, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
  char dir[] = "/tmp/plist_test.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string fifo = std::string(dir) + "/x.plist";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to this FIFO, so a plain blocking open would wait here for good.
  auto r = read_plist_file(fifo);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a regular file");
  EXPECT_FALSE(read_plist_file(dir).ok());
  EXPECT_FALSE(read_plist_file(std::string(dir) + "/missing.plist").ok());
  std::string big = std::string(dir) + "/big.plist";
  { std::ofstream(big) << "<plist><string>" << std::string(100, 'x') << "</string></plist>"; }
  EXPECT_TRUE(read_plist_file(big).ok());
  // The same 132-byte file was read just above under the default limit, so its size alone causes
  // this refusal.
  EXPECT_FALSE(read_plist_file(big, 50).ok());
  unlink(fifo.c_str());
  unlink(big.c_str());
  // rmdir removes only an empty folder, so both files go first.
  rmdir(dir);
}

}  // namespace
}  // namespace tw
