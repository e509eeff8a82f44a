/*
 * Checks text extraction from end to end and compares whole replies. The helpers wrap short XML
 * fragments into the parts of a Word, Excel or PowerPoint archive, build the ZIP in memory, run
 * one extraction with a budget of its own and turn the result into compact JSON. Expected values
 * are the same compact JSON, so key order and both kinds of more flag are checked along with the
 * text. The last group copies fixture files to a temporary folder under chosen names, because
 * document_text_reply takes a path and picks the format from its extension.
 */
#include "platform/office/office_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/atomic_file.h"
#include "platform/office/testing/zip_builder.h"

namespace tw {
namespace {

using testing::ZipBuilder;
using Parts = std::vector<std::pair<std::string, std::string>>;

// The index result is dereferenced without a check, so the parts passed in must always build into
// an archive that ZipArchive::index accepts. Broken ZIP bytes are tried through a real file in
// FormatComesFromTheExtension instead.
ZipArchive archive_of(const Parts& parts) {
  ZipBuilder b;
  for (const auto& [name, text] : parts) b.add(name, text, 8);
  return *ZipArchive::index(b.build());
}

// An extraction without a result becomes the bare word none, which is not valid JSON and so cannot
// equal the reply of any document, not even an empty one.
std::string json_of(const std::optional<DocumentText>& doc) {
  return doc ? to_json_text(document_text_json(*doc)) : "none";
}

// ---- Word ----

std::string docx(std::string_view body, size_t budget_chars = kTextBudgetChars) {
  // The closing tags are appended whatever the body holds. A body that leaves a paragraph open
  // therefore yields mismatched tags, and the case with the unfinished paragraph relies on the
  // reader getting through that.
  std::string xml = R"(<?xml version="1.0"?><w:document xmlns:w="w"><w:body>)" + std::string(body) +
                    "</w:body></w:document>";
  TextBudget budget(budget_chars);
  return json_of(docx_text(archive_of({{"word/document.xml", xml}}), budget));
}

// Builds the expected reply for a document that holds paragraphs and no tables. The keys must be
// set in the order the reply has them, since the comparison is between two strings. An empty list
// still gives a blocks key with an empty array.
std::string paragraphs(std::initializer_list<std::pair<std::string, int>> list, bool more = false) {
  OrderedJson blocks = OrderedJson::array();
  for (const auto& [text, heading] : list) {
    OrderedJson b = OrderedJson::object();
    b["type"] = "paragraph";
    b["text"] = text;
    b["heading"] = heading;
    blocks.push_back(b);
  }
  OrderedJson doc = OrderedJson::object();
  doc["kind"] = "text";
  doc["blocks"] = blocks;
  doc["more"] = more;
  return to_json_text(doc);
}

// Blank covers more than ASCII spaces: a paragraph of one space and one U+3000 is dropped, while "
// a " keeps both its spaces. A tab element counts wherever it stands in the paragraph, so the tab
// stop in the properties puts a tab before the first letter. An unknown entity such as &bogus;
// stays as written.
TEST(DocxText, ParagraphRules) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"no text at all", "<w:p/><w:p><w:r></w:r></w:p>", paragraphs({})},
      {"blank paragraphs dropped, others kept untrimmed",
       "<w:p><w:r><w:t> </w:t><w:t>\u3000</w:t></w:r></w:p><w:p><w:r><w:t xml:space='preserve'> a </w:t></w:r></w:p>",
       paragraphs({{" a ", 0}})},
      {"a self-closing paragraph leaves the current one untouched",
       "<w:p><w:r><w:t>a</w:t></w:r><w:p/><w:r><w:t>b</w:t></w:r></w:p>", paragraphs({{"ab", 0}})},
      {"breaks, carriage returns and tabs (tab stops too)",
       "<w:p><w:pPr><w:tabs><w:tab w:val='left'/></w:tabs></w:pPr><w:r><w:t>a</w:t><w:br/><w:t>b</w:t>"
       "<w:cr></w:cr><w:t>c</w:t><w:tab/><w:t>d</w:t></w:r></w:p>",
       paragraphs({{"\ta\nb\nc\td", 0}})},
      {"text outside t elements is not returned",
       "<w:p><w:r><w:t>kept</w:t><w:delText>deleted</w:delText><w:instrText>PAGE</w:instrText></w:r></w:p>",
       paragraphs({{"kept", 0}})},
      {"entities decoded, CDATA too",
       "<w:p><w:r><w:t>&lt;x&gt; &amp; &#x65E5; &bogus;</w:t><w:t><![CDATA[&amp;]]></w:t></w:r></w:p>",
       paragraphs({{"<x> & \u65E5 &bogus;&", 0}})},
      {"an unfinished paragraph at the end is dropped", "<w:p><w:r><w:t>done</w:t></w:r></w:p><w:p><w:r><w:t>open",
       paragraphs({{"done", 0}})},
  };
  for (const auto& c : cases) EXPECT_EQ(docx(c.body), c.want) << c.what;
}

// The name matches in any letter case and what follows it must be a number from 1 to 6, where a
// plus sign is accepted. A space before the digit, a number outside that range or no number at all
// makes the paragraph body text, level 0. Title counts as level 1.
TEST(DocxText, HeadingLevelsFromParagraphStyles) {
  struct Case {
    const char* style;
    int level;
  } cases[] = {
      {"w:val='Heading2'", 2}, {"w:val='HEADING2'", 2}, {"w:val='heading+3'", 3}, {"w:val='Heading6'", 6},
      {"w:val='Heading7'", 0}, {"w:val='Heading0'", 0}, {"w:val='Heading-1'", 0}, {"w:val='Heading'", 0},
      {"w:val='Heading 1'", 0}, {"w:val='Heading256'", 0}, {"w:val='Title'", 1}, {"w:val='tItLe'", 1},
      {"w:val='Normal'", 0},   {"", 0},
  };
  for (const auto& c : cases) {
    // The style text is inserted as the complete attribute, not just its value, so the empty case
    // produces a pStyle element with no val at all.
    std::string body = std::string("<w:p><w:pPr><w:pStyle ") + c.style + "/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
    EXPECT_EQ(docx(body), paragraphs({{"x", c.level}})) << c.style;
  }
}

TEST(DocxText, Tables) {
  auto cell = [](std::string text) { return "<w:tc><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:tc>"; };
  // Two paragraphs in one cell are joined by a line feed; headings play no
  // part in tables.
  std::string two = "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:pStyle w:val='Heading1'/></w:pPr><w:r><w:t>first</w:t></w:r>"
                    "</w:p><w:p/><w:p></w:p><w:p><w:r><w:t>second</w:t></w:r></w:p></w:tc>" +
                    cell("b") + "</w:tr><w:tr>" + cell("c") + "</w:tr></w:tbl>";
  // The two empty paragraphs between first and second add no line feeds of their own; otherwise
  // the cell would read with blank lines in it. The second row has one cell and is not padded to
  // the width of the first.
  EXPECT_EQ(docx(two), R"({"kind":"text","blocks":[{"type":"table","rows":[["first\nsecond","b"],["c"]]}],"more":false})");

  // A table of blank cells adds no block.
  EXPECT_EQ(docx("<w:tbl><w:tr>" + cell(" ") + cell("") + "</w:tr></w:tbl>"), paragraphs({}));

  // A nested table is flattened into the enclosing cell.
  std::string nested = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>outer</w:t></w:r></w:p><w:tbl><w:tr>" + cell("in1") +
                       cell("in2") + "</w:tr></w:tbl></w:tc>" + cell("next") + "</w:tr></w:tbl>" +
                       "<w:p><w:r><w:t>after</w:t></w:r></w:p>";
  // The rows and cells of the inner table must not end those of the outer one: in1 and in2 each go
  // on a new line of the cell that holds outer, and next is still the second cell of the same row.
  // The paragraph after the table shows that the reader has left both tables.
  EXPECT_EQ(docx(nested),
            R"({"kind":"text","blocks":[{"type":"table","rows":[["outer\nin1\nin2","next"]]},)"
            R"({"type":"paragraph","text":"after","heading":0}],"more":false})");
}

// In the first check the budget is 5. The first paragraph takes 4 and leaves 1; "c" needs 1, which
// is not below 1, so it is refused, more is set and the third paragraph is not read into the
// reply.
TEST(DocxText, BudgetCountsCharactersAndRefusesAnExactFit) {
  auto p = [](std::string text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; };
  // Four characters (nine bytes) fit a budget of five; then one more is an
  // exact fit of what is left, and is refused.
  EXPECT_EQ(docx(p("\u65E5\u672Cab") + p("c") + p("never"), 5), paragraphs({{"\u65E5\u672Cab", 0}}, true));
  EXPECT_EQ(docx(p("abcde"), 5), paragraphs({}, true));
  EXPECT_EQ(docx(p("abcd"), 5), paragraphs({{"abcd", 0}}));
  // A table is charged as the concatenation of its cells.
  std::string table = "<w:tbl><w:tr><w:tc>" + p("ab") + "</w:tc><w:tc>" + p("cd") + "</w:tc></w:tr></w:tbl>";
  // The cells hold "ab" and "cd", 4 characters together. That is refused at a budget of 4 and fits
  // at 5, so nothing is charged for the boundary between cells. The refused table is left out
  // whole, not cut after its first cell.
  EXPECT_EQ(docx(table, 4), paragraphs({}, true));
  EXPECT_EQ(docx(table, 5), R"({"kind":"text","blocks":[{"type":"table","rows":[["ab","cd"]]}],"more":false})");
  // The full budget: a paragraph of exactly 300000 characters is refused.
  EXPECT_EQ(docx(p(std::string(kTextBudgetChars, 'z'))), paragraphs({}, true));
}

// The archive itself is valid and even holds a paragraph, but under another name. Only
// word/document.xml is looked for, and its absence gives no result rather than an empty document.
TEST(DocxText, MissingDocumentPartGivesNone) {
  TextBudget budget;
  EXPECT_FALSE(docx_text(archive_of({{"word/other.xml", "<w:p/>"}}), budget));
}

// ---- Excel ----

struct Sheet {
  // Goes into an XML attribute without escaping, so it must not contain quotes, ampersands or
  // angle brackets.
  std::string name;
  std::string data;  // the content of <sheetData>
};

// Sheet number n gets the relationship rIdn and the part xl/worksheets/sheetn.xml, counted from 1.
// The targets are written relative to xl, so each test that uses this also depends on relationship
// resolution.
std::string workbook(const std::vector<Sheet>& sheets, std::optional<std::string> shared = std::nullopt,
                     size_t budget_chars = kTextBudgetChars) {
  std::string wb = R"(<workbook xmlns:r="r"><sheets>)";
  std::string rels = "<Relationships>";
  Parts parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml", "<worksheet><sheetData>" + sheets[i].data + "</sheetData></worksheet>"});
  }
  parts.push_back({"xl/workbook.xml", wb + "</sheets></workbook>"});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  // Without a value the part is absent from the archive, which is a different case from a shared
  // string table that is present but empty.
  if (shared) parts.push_back({"xl/sharedStrings.xml", *shared});
  TextBudget budget(budget_chars);
  return json_of(xlsx_text(archive_of(parts), budget));
}

// The sheet name is fixed, so a test that compares against this must call its only sheet S. The
// first flag says that the sheet was cut, the second that the workbook was.
std::string one_sheet(std::string rows_json, bool sheet_more = false, bool more = false) {
  return R"({"kind":"sheets","sheets":[{"name":"S","rows":)" + rows_json + R"(,"more":)" +
         (sheet_more ? "true" : "false") + "}],\"more\":" + (more ? "true" : "false") + "}";
}

TEST(XlsxText, CellValuesByType) {
  // The entries are 0 "zero", 1 empty, 2 "two runs" and 3 "<3>". The self-closing si has to take
  // up an index, or every later string would shift by one and cell B1 would show the wrong text.
  // Runs are joined, and the phonetic text is left out.
  std::string shared = "<sst><si><t>zero</t></si><si/><si><r><t>two </t></r><r><t>runs</t></r>"
                       "<rPh><t>phonetic</t></rPh></si><si><t>&lt;3&gt;</t></si></sst>";
  // Shared string indexes may carry spaces or a plus sign; 99, past the end of the table, and "x"
  // give an empty cell instead of failing the sheet. In K1 the stored value is returned and the
  // formula A1 is not.
  std::string row = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v> 2 </v></c>)"
                    R"(<c r="C1" t="s"><v>+3</v></c><c r="D1" t="s"><v>99</v></c><c r="E1" t="s"><v>x</v></c>)"
                    R"(<c r="F1" t="b"><v>0</v></c><c r="G1" t="b"><v> 1 </v></c><c r="H1"><v>3.25</v></c>)"
                    R"(<c r="I1" t="inlineStr"><is><t>in &amp; line</t></is></c><c r="J1" t="e"><v>#DIV/0!</v></c>)"
                    R"(<c r="K1" t="str"><f>A1</f><v>zero</v></c></row>)";
  EXPECT_EQ(workbook({{"S", row}}, shared),
            one_sheet(R"([[1,["zero","two runs","<3>","","","FALSE","TRUE","3.25","in & line","#DIV/0!","zero"]]])"));
  // Without shared strings, shared-string cells are empty.
  EXPECT_EQ(workbook({{"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>7</v></c></row>)"}}),
            one_sheet(R"([[1,["","7"]]])"));
}

// Column AD is 1 * 26 + 4 = 30th, so its index from zero is 29, equal to kMaxSheetColumn; AE has
// index 30 and is dropped. In the case with four letters, B1 fills index 1, so the three cells
// without a usable reference go to 2, 3 and 4. When a column repeats, the later value wins.
TEST(XlsxText, CellColumns) {
  struct Case {
    const char* what;
    std::string cells;
    std::string want;
  } cases[] = {
      {"trailing empty cells removed", R"(<c r="A1"><v>a</v></c><c r="B1"/><c r="C1"><v></v></c>)", R"(["a"])"},
      {"a lone cell at column C", R"(<c r="C1"><v>c</v></c>)", R"(["","","c"])"},
      {"column AD kept, AE dropped", R"(<c r="AD1"><v>ad</v></c><c r="AE1"><v>ae</v></c>)",
       R"(["","","","","","","","","","","","","","","","","","","","","","","","","","","","","","ad"])"},
      {"four letters or none take the next free column",
       R"(<c r="B1"><v>b</v></c><c r="ABCD1"><v>x</v></c><c r="7"><v>y</v></c><c><v>z</v></c>)",
       R"(["","b","x","y","z"])"},
      {"lower-case references and a repeated column", R"(<c r="b1"><v>1</v></c><c r="B1"><v>2</v></c>)", R"(["","2"])"},
      {"values only inside v or t of an open cell", R"(<c r="A1">loose<v>v</v></c><c r="B1"/><v>stray</v>)",
       R"(["v"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workbook({{"S", "<row r=\"1\">" + c.cells + "</row>"}}), one_sheet("[[1," + c.want + "]]")) << c.what;
  }
  // A row whose cells are all dropped or empty is left out.
  EXPECT_EQ(workbook({{"S", R"(<row r="1"><c r="AE1"><v>x</v></c></row><row r="2"><c r="A2"/></row>)"}}),
            one_sheet("[]"));
}

// A row without a usable number gets the one after the row before it: 1 for the first row, 6 after
// 5, and 10 after 9. "+9" is read as 9, while "x" counts as no number.
TEST(XlsxText, RowNumbers) {
  auto cell = [](const char* v) { return std::string("<c><v>") + v + "</v></c>"; };
  std::string rows = "<row>" + cell("a") + "</row><row r=\"5\">" + cell("b") + "</row><row>" + cell("c") +
                     "</row><row r=\"+9\">" + cell("d") + "</row><row r=\"x\">" + cell("e") + "</row>";
  EXPECT_EQ(workbook({{"S", rows}}), one_sheet(R"([[1,["a"]],[5,["b"]],[6,["c"]],[9,["d"]],[10,["e"]]])"));

  // After the highest row number, a row without one stays there instead of
  // wrapping round to 0; a number that overflows counts as none.
  std::string top = "<row r=\"4294967295\">" + cell("max") + "</row><row>" + cell("next") +
                    "</row><row r=\"4294967296\">" + cell("over") + "</row>";
  EXPECT_EQ(workbook({{"S", top}}),
            one_sheet(R"([[4294967295,["max"]],[4294967295,["next"]],[4294967295,["over"]]])"));
}

TEST(XlsxText, RowAndSheetLimits) {
  std::string many;
  for (int i = 1; i <= 250; ++i) many += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(i) + "</v></c></row>";
  std::string out = workbook({{"Big", many}, {"Next", R"(<row r="1"><c><v>still read</v></c></row>)"}});
  auto doc = *parse_json(out);
  // The limit of 200 rows ends only this sheet. Its own more flag is set, the next sheet is still
  // read, and the flag of the whole workbook stays false.
  EXPECT_EQ(doc["sheets"][0]["rows"].size(), 200u);
  EXPECT_EQ(doc["sheets"][0]["rows"][199], Json::parse(R"([200,["200"]])"));
  EXPECT_EQ(doc["sheets"][0]["more"], true);
  EXPECT_EQ(doc["sheets"][1]["rows"], Json::parse(R"([[1,["still read"]]])"));
  EXPECT_EQ(doc["more"], false);

  // Thirteen sheet elements: twelve sheets and more, even though the
  // thirteenth points nowhere.
  std::vector<Sheet> sheets;
  for (int i = 0; i < 12; ++i) sheets.push_back({"S" + std::to_string(i), "<row><c><v>x</v></c></row>"});
  std::string wb = workbook(sheets);
  Parts parts;
  ZipBuilder b;
  {
    std::string xml = R"(<workbook xmlns:r="r"><sheets>)";
    std::string rels = "<Relationships>";
    for (int i = 1; i <= 12; ++i) {
      xml += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"rId" + std::to_string(i) + "\"/>";
      rels += "<Relationship Id=\"rId" + std::to_string(i) + "\" Target=\"/xl/s" + std::to_string(i) + ".xml\"/>";
      b.add("xl/s" + std::to_string(i) + ".xml", "<row><c><v>x</v></c></row>");
    }
    // The limit is applied to the sheet elements before the relationship is looked up, so this
    // entry sets more although rId99 does not exist. Below the limit such an entry is skipped
    // without a trace, as SheetsThatCannotBeFoundAreSkipped shows.
    xml += "<sheet name=\"ghost\" r:id=\"rId99\"/></sheets></workbook>";
    b.add("xl/workbook.xml", xml).add("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  }
  TextBudget budget;
  auto doc13 = xlsx_text(*ZipArchive::index(b.build()), budget);
  ASSERT_TRUE(doc13);
  EXPECT_EQ(doc13->sheets.size(), 12u);
  EXPECT_TRUE(doc13->more);
  EXPECT_EQ(doc13->sheets[11].name, "S12");
}

// With a budget of 7, the first row takes 3 + 2 and leaves 2, "f" takes 1 and leaves 1, and "g" is
// refused because 1 is not below 1. The rows before it are kept, both more flags are set, and
// sheet T does not appear at all.
TEST(XlsxText, BudgetEndsTheWorkbookAfterTheSheetItRanOutIn) {
  std::string rows = R"(<row r="1"><c><v>abc</v></c><c><v>de</v></c></row><row r="2"><c><v>f</v></c></row>)"
                     R"(<row r="3"><c><v>g</v></c></row>)";
  EXPECT_EQ(workbook({{"S", rows}, {"T", R"(<row><c><v>t</v></c></row>)"}}, std::nullopt, 7),
            one_sheet(R"([[1,["abc","de"]],[2,["f"]]])", true, true));
}

TEST(XlsxText, SheetsThatCannotBeFoundAreSkipped) {
  ZipBuilder b;
  // Only the last sheet element can be read. The others have no id, an id without a relationship,
  // a target that is not in the archive, or an id attribute without the r prefix, which must not
  // be taken for the relationship id. A missing name does not exclude a sheet; it becomes an empty
  // string.
  b.add("xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="no id"/><sheet name="unknown" r:id="rId9"/>)"
                           R"(<sheet name="missing part" r:id="rId2"/><sheet name="bare id" id="rId1"/>)"
                           R"(<sheet r:id="rId1"/></sheets></workbook>)");
  b.add("xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="sheets/../one.xml"/>)"
                                      R"(<Relationship Id="rId2" Target="gone.xml"/><Relationship Id="rId3"/></Relationships>)");
  // A bare row with no worksheet or sheetData around it is enough, because the expected reply
  // contains its cell.
  b.add("xl/one.xml", R"(<row><c><v>1</v></c></row>)");
  TextBudget budget;
  EXPECT_EQ(json_of(xlsx_text(*ZipArchive::index(b.build()), budget)),
            R"({"kind":"sheets","sheets":[{"name":"","rows":[[1,["1"]]],"more":false}],"more":false})");
  // No workbook part: none.
  EXPECT_FALSE(xlsx_text(archive_of({{"xl/sharedStrings.xml", "<sst/>"}}), budget));
}

// ---- PowerPoint ----

std::string presentation(const Parts& slides, bool with_rels = true, size_t budget_chars = kTextBudgetChars,
                         Deadline deadline = Deadline::none()) {
  // Each slide entry has both a numeric id and an r:id. Only the second names a relationship here,
  // so reading the wrong attribute would find no slides. The id passed in also serves as the file
  // name of the slide part.
  std::string list = R"(<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst>)";
  std::string rels = "<Relationships>";
  Parts parts;
  for (size_t i = 0; i < slides.size(); ++i) {
    const auto& [id, xml] = slides[i];
    list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + id + "\"/>";
    rels += "<Relationship Id=\"" + id + "\" Target=\"slides/" + id + ".xml\"/>";
    parts.push_back({"ppt/slides/" + id + ".xml", xml});
  }
  parts.push_back({"ppt/presentation.xml", list + "</p:sldIdLst></p:presentation>"});
  // Leaving this part out makes every r:id impossible to resolve while the slide parts are still
  // in the archive.
  if (with_rels) parts.push_back({"ppt/_rels/presentation.xml.rels", rels + "</Relationships>"});
  TextBudget budget(budget_chars);
  return json_of(pptx_text(archive_of(parts), budget, deadline));
}

std::string slide(std::string paragraphs_xml) {
  return R"(<p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree><p:sp><p:txBody>)" + paragraphs_xml +
         "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

TEST(PptxText, SlidesInListOrder) {
  Parts slides = {
      {"rId7", slide("<a:p><a:r><a:t>Title</a:t></a:r></a:p><a:p><a:r><a:t> </a:t></a:r></a:p>"
                     "<a:p><a:r><a:t>one</a:t></a:r><a:br/><a:r><a:t>two &amp; </a:t></a:r></a:p><a:p><a:r><a:t>open")},
      {"rId2", slide("")},
      {"rId5", slide("<a:p/><a:p><a:r><a:t>last</a:t></a:r></a:p>")},
  };
  // Slides follow the list in the presentation part, here rId7, rId2, rId5, not the order of their
  // ids or file names. A slide without text keeps its place as an empty array, so the positions in
  // the reply still match the slides.
  EXPECT_EQ(presentation(slides), R"({"kind":"slides","slides":[["Title","one\ntwo & "],[],["last"]],"more":false})");
  // Slides that cannot be resolved are passed over and do not count as cut, so more stays false.
  EXPECT_EQ(presentation(slides, false), R"({"kind":"slides","slides":[],"more":false})");
  // The budget: the second slide's text does not fit what is left.
  Parts two = {{"rId1", slide("<a:p><a:r><a:t>abc</a:t></a:r></a:p>")},
               {"rId2", slide("<a:p><a:r><a:t>de</a:t></a:r></a:p>")}};
  // After "abc" a budget of 5 has 2 left, and "de" needs 2, which is refused. The slide it ran out
  // in is left out entirely, not shown as an empty array that would look like a slide without
  // text.
  EXPECT_EQ(presentation(two, true, 5), R"({"kind":"slides","slides":[["abc"]],"more":true})");
  // Past its deadline the extraction reads no further slide.
  EXPECT_EQ(presentation(two, true, kTextBudgetChars, Deadline{std::chrono::steady_clock::now()}),
            R"({"kind":"slides","slides":[],"more":true})");
  TextBudget budget;
  EXPECT_FALSE(pptx_text(archive_of({{"ppt/slides/slide1.xml", slide("")}}), budget));
}

// ---- Relationships ----

TEST(Relationships, TargetsResolveAgainstTheBaseFolder) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;
  } cases[] = {
      {"xl", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"ppt", "../customXml/item1.xml", "customXml/item1.xml"},
      {"xl", "/xl/worksheets/s.xml", "xl/worksheets/s.xml"},
      {"xl", "//twice.xml", "/twice.xml"},
      {"xl", "./a//b/../c.xml", "xl/a/c.xml"},
      {"xl", "../../../up.xml", "up.xml"},
  };
  // In "//twice.xml" only the first slash is dropped. A ".." with no segment left to remove is
  // ignored, so "../../../up.xml" from xl ends as "up.xml".
  for (const auto& c : cases) EXPECT_EQ(resolve_part_path(c.base, c.target), c.want) << c.target;
}

TEST(Relationships, ElementsWithoutIdOrTargetAreIgnoredAndLaterIdsWin) {
  auto zip = archive_of({{"x/_rels/a.rels",
                          R"(<Relationships><Relationship Id="a" Target="one.xml"/><Relationship Id="b"/>)"
                          R"(<Relationship Target="t.xml"/><Relationship Id="a" Target="two.xml"/></Relationships>)"}});
  auto rels = read_rels(zip, "x/_rels/a.rels", "x");
  // The base is the argument x, not the folder of the part, which is x/_rels. Entry b has no
  // target and adds no key, not even one with an empty path.
  EXPECT_EQ(rels, (std::unordered_map<std::string, std::string>{{"a", "x/two.xml"}}));
  EXPECT_TRUE(read_rels(zip, "missing.rels", "x").empty());
}

// ---- Documents made by LibreOffice, and choosing by extension ----

class OfficeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // which matters because TearDown deletes the whole folder.
    dir_ = std::filesystem::temp_directory_path() / ("tw-office-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The fixture path is relative, so the tests must run from the directory that contains fixtures.
  // copy_file throws when the destination exists, so one test cannot use the same target name
  // twice.
  std::filesystem::path copy(const char* fixture, const char* as) {
    std::filesystem::copy_file(std::string("fixtures/") + fixture, dir_ / as);
    return dir_ / as;
  }
  std::filesystem::path dir_;
};

TEST_F(OfficeFiles, WordDocumentFromLibreOffice) {
  EXPECT_EQ(document_text_reply(copy("words.docx", "w.docx")),
            R"({"kind":"text","blocks":[{"type":"paragraph","text":"Quarterly report","heading":1},)"
            R"({"type":"paragraph","text":"Sales rose & costs fell <a lot>.","heading":0},)"
            R"({"type":"paragraph","text":"Details","heading":2},)"
            R"({"type":"paragraph","text":"Line one\nline two\ttabbed","heading":0},)"
            R"({"type":"table","rows":[["Name","Notes"],["Ada","first\nsecond"]]},)"
            R"({"type":"paragraph","text":"Unicode: naïve café 日本語 😀","heading":0}],"more":false})");
}

TEST_F(OfficeFiles, WorkbookFromLibreOffice) {
  // Row 7 follows row 3 under its own number; the empty rows between them are left out, not
  // renumbered. The sheet without cells is still listed, with no rows.
  EXPECT_EQ(document_text_reply(copy("book.xlsx", "b.xlsx")),
            R"({"kind":"sheets","sheets":[{"name":"Fruit","rows":[[1,["Name","Count","Fresh"]],)"
            R"([2,["Apple & pear","12","1"]],[3,["","","2.5"]],[7,["after gap","0"]]],"more":false},)"
            R"({"name":"Empty","rows":[],"more":false},{"name":"Notes","rows":[[1,["Apple & pear"]]],"more":false}],)"
            R"("more":false})");
}

TEST_F(OfficeFiles, PresentationFromLibreOffice) {
  EXPECT_EQ(document_text_reply(copy("deck.pptx", "d.pptx")),
            R"({"kind":"slides","slides":[["Welcome","Second <line>\nbroken"],[],["Thanks"]],"more":false})");
}

TEST_F(OfficeFiles, FormatComesFromTheExtension) {
  // Capitals read like lower case; the macro and template variants count.
  EXPECT_NE(document_text_reply(copy("words.docx", "SHOUT.DOCX")), "null");
  EXPECT_NE(document_text_reply(copy("words.docx", "t.dotm")), "null");
  EXPECT_NE(document_text_reply(copy("deck.pptx", "show.ppsx")), "null");
  // No extension, a name that is only a dot and the extension, three letters,
  // or the wrong format inside: null.
  for (const char* name : {".docx", "old.doc", "plain", "trailing."}) {
    // The file content is the same valid Word document each time, so null can only come from the
    // name. For ".docx" std::filesystem sees a file name without an extension.
    EXPECT_EQ(document_text_reply(copy("words.docx", name)), "null") << name;
  }
  // The extension selects the Excel rules, which find no workbook part in a Word archive; the
  // content is not used to correct the choice.
  EXPECT_EQ(document_text_reply(copy("words.docx", "wrong.xlsx")), "null");
  EXPECT_EQ(document_text_reply(dir_ / "missing.docx"), "null");
  // This must stop the test if the write fails, or the null below could come from a missing file
  // instead of from content that is not a ZIP archive.
  ASSERT_TRUE(write_file_atomic(dir_ / "notzip.pptx", "plain text").ok());
  EXPECT_EQ(document_text_reply(dir_ / "notzip.pptx"), "null");
  EXPECT_EQ(document_text_reply(dir_ / ".."), "null");
}

}  // namespace
}  // namespace tw
