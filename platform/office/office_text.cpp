/*
 * Extracts text from word, workbook and presentation files, which are zip archives of XML parts,
 * and turns it into JSON. The file extension picks one of three extractors; each reads a main
 * part, and those for workbooks and slides follow relationship ids from there to further parts.
 * All of them walk a flat stream of XML events and keep their place in a few flags and buffers.
 * One TextBudget is shared across a whole document, and once it refuses text the extractor returns
 * what it has with "more" set.
 */
#include "platform/office/office_text.h"

#include <algorithm>
#include <array>

#include "platform/office/utf8_text.h"
#include "platform/office/xml_reader.h"

namespace tw {

using office::count_chars;
using office::is_blank;
using office::trim_unicode;

// A text must be smaller than what is left: with 10 left, 9 leaves 1, but 10 is refused and sets
// the rest to 0. After a refusal nothing passes, not even an empty text, and xlsx_text relies on
// that 0 to notice the refusal.
bool TextBudget::take_count(size_t chars) {
  if (chars < left_) {
    left_ -= chars;
    return true;
  }
  left_ = 0;
  return false;
}

bool TextBudget::take(std::string_view text) { return take_count(count_chars(text)); }

namespace {

size_t count_cells(const std::vector<std::string>& cells) {
  size_t n = 0;
  for (const auto& c : cells) n += count_chars(c);
  return n;
}

// An unsigned decimal with an optional leading "+", digits only, no overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    T d = static_cast<T>(c - '0');
    // Checks before multiplying, so v cannot wrap. For uint8_t with v at 25, a digit of 5 passes,
    // since (255 - 5) / 10 is 25, and gives 255; a digit of 6 gives a limit of 24 and is refused.
    if (v > (static_cast<T>(-1) - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}

// Changes only A to Z, so the bytes of other UTF-8 characters stay as they are.
void ascii_lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Maps a paragraph style to a level, whatever its case: "Title" gives 1 and "Heading2" gives 2.
// "Heading7", "Heading 2" with a space, and other styles give 0, meaning plain text.
uint8_t heading_level(std::string_view attrs) {
  auto val = attribute_value(attrs, "val");
  if (!val) return 0;
  ascii_lower(*val);
  if (*val == "title") return 1;
  if (!val->starts_with("heading")) return 0;
  auto n = parse_unsigned<uint8_t>(std::string_view(*val).substr(7));
  return (n && *n >= 1 && *n <= 6) ? *n : 0;
}

bool any_text(const std::vector<std::vector<std::string>>& rows) {
  for (const auto& row : rows)
    for (const auto& cell : row)
      if (!is_blank(cell)) return true;
  return false;
}

}  // namespace

// Gives the archive name of a relationship's target. With base "ppt", "slides/slide1.xml" becomes
// "ppt/slides/slide1.xml" and "../media/a.png" becomes "media/a.png".
std::string resolve_part_path(std::string_view base, std::string_view target) {
  // A leading slash means the archive's root; zip entry names carry no such slash, so it is
  // dropped and the base is not used.
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::string joined;
  joined.reserve(base.size() + 1 + target.size());
  joined.append(base).append("/").append(target);
  // These views point into joined, which must not change until the result has been put together.
  std::vector<std::string_view> kept;
  const std::string_view all = joined;
  for (size_t start = 0;;) {
    size_t slash = all.find('/', start);
    std::string_view seg = all.substr(start, slash == std::string_view::npos ? all.npos : slash - start);
    if (seg == "..") {
      // A ".." with nothing left to remove is ignored, so a path cannot climb above the root.
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out.append(kept[i]);
  }
  return out;
}

// Maps relationship ids to archive names. A missing part gives an empty map, so later lookups find
// nothing, and the last of several entries with one id wins.
std::unordered_map<std::string, std::string> read_rels(const ZipArchive& archive, std::string_view part,
                                                       std::string_view base) {
  std::unordered_map<std::string, std::string> map;
  auto text = archive.read_text(part, kOfficePartCap);
  if (!text) return map;
  XmlReader reader(*text);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::eof; ev = reader.next()) {
    if (ev.kind != XmlEventKind::start || ev.name != "Relationship") continue;
    auto id = attribute_value(ev.attrs, "Id");
    auto target = attribute_value(ev.attrs, "Target");
    if (!id || !target) continue;
    map.insert_or_assign(std::move(*id), resolve_part_path(base, *target));
  }
  return map;
}

std::optional<DocumentText> docx_text(const ZipArchive& archive, TextBudget& budget, const Deadline&) {
  auto part = archive.read_text("word/document.xml", kOfficePartCap);
  if (!part) return std::nullopt;

  DocumentText doc;
  doc.kind = DocumentKind::text;
  // The number of tables now open. Only events at depth 1 shape rows and cells; the paragraphs of
  // a nested table join the text of the outer cell around it.
  size_t depth = 0;
  bool in_text = false;
  std::string para;
  uint8_t heading = 0;
  std::string cell;
  std::vector<std::string> row;
  std::vector<std::vector<std::string>> rows;

  XmlReader reader(*part);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::eof; ev = reader.next()) {
    const std::string_view name = ev.name;
    if (ev.kind == XmlEventKind::start) {
      if (name == "p") {
        if (!ev.self_closing) {
          para.clear();
          heading = 0;
        }
      } else if (name == "t") {
        if (!ev.self_closing) in_text = true;
      } else if (name == "br" || name == "cr") {
        // Breaks and tabs stand beside the text elements in a run, not inside them, so they are
        // added whatever in_text says.
        para += '\n';
      } else if (name == "tab") {
        para += '\t';
      } else if (name == "tbl") {
        if (!ev.self_closing) ++depth;
      } else if (name == "tr") {
        if (!ev.self_closing && depth == 1) row.clear();
      } else if (name == "tc") {
        if (!ev.self_closing && depth == 1) cell.clear();
      } else if (name == "pStyle") {
        // The style comes inside its paragraph, after the start has reset the level, so it holds
        // until that paragraph ends.
        heading = heading_level(ev.attrs);
      }
    } else if (ev.kind == XmlEventKind::text) {
      // Text outside a "t" element, such as the white space between tags or a field's
      // instructions, is not part of the document's text.
      if (in_text) append_unescaped(para, ev.text);
    } else if (name == "t") {
      in_text = false;
    } else if (name == "p") {
      std::string text = std::move(para);
      para.clear();
      if (depth >= 1) {
        // Paragraphs in one cell are joined by a line break, and empty ones add none: "a", "" and
        // "b" give "a\nb".
        if (!cell.empty() && !text.empty()) cell += '\n';
        cell += text;
      } else if (!is_blank(text)) {
        // A paragraph that does not fit is left out whole, never cut.
        if (!budget.take(text)) {
          doc.more = true;
          return doc;
        }
        doc.blocks.push_back(DocumentParagraph{std::move(text), heading});
      }
    } else if (name == "tc") {
      if (depth == 1) {
        row.push_back(std::move(cell));
        // A moved-from string has an unspecified value, so it is emptied before the next cell adds
        // to it.
        cell.clear();
      }
    } else if (name == "tr") {
      if (depth == 1) {
        rows.push_back(std::move(row));
        row.clear();
      }
    } else if (name == "tbl") {
      if (depth >= 2) {
        --depth;
      } else {
        std::vector<std::vector<std::string>> table = std::move(rows);
        rows.clear();
        // The outermost table ends here. Setting 0 instead of subtracting keeps the unsigned depth
        // from wrapping on an end tag that had no start.
        depth = 0;
        size_t chars = 0;
        for (const auto& r : table) chars += count_cells(r);
        // The table is charged as one piece before the blank test, so a table of spaces uses
        // budget even though it is then dropped.
        if (!budget.take_count(chars)) {
          doc.more = true;
          return doc;
        }
        if (any_text(table)) doc.blocks.push_back(DocumentTable{std::move(table)});
      }
    }
  }
  return doc;
}

namespace {

// The shared strings of a workbook in one buffer, so a part of millions of
// short strings costs a few bytes each rather than a string object each.
class SharedStrings {
 public:
  void add(std::string_view s) {
    chars_.append(s);
    ends_.push_back(chars_.size());
  }
  // Each entry of ends_ is where one string stops and the next begins. Adding "ab", "" and "c"
  // gives "abc" with ends 2, 2 and 3, so index 1 is empty and index 2 is "c". An index past the
  // end gives an empty view. Views hold only until the next add().
  std::string_view at(uint64_t i) const {
    if (i >= ends_.size()) return {};
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(chars_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string chars_;
  std::vector<size_t> ends_;
};

// Reads the part into the caller's buffer but copies the strings out, so the caller may reuse the
// buffer at once. Without the part the list is empty and each lookup gives empty text.
SharedStrings read_shared_strings(const ZipArchive& archive, std::string& part) {
  SharedStrings list;
  if (!archive.read_text_into("xl/sharedStrings.xml", kOfficePartCap, part)) return list;
  bool phonetic = false, in_text = false;
  std::string current;
  XmlReader reader(part);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::eof; ev = reader.next()) {
    if (ev.kind == XmlEventKind::start) {
      if (ev.name == "si") {
        current.clear();
        // An empty item still takes an index; without it, the strings after it would each be found
        // one place too early.
        if (ev.self_closing) list.add({});
      } else if (ev.name == "rPh") {
        // Phonetic runs repeat the item's text as a reading aid, so their "t" elements are
        // skipped.
        if (!ev.self_closing) phonetic = true;
      } else if (ev.name == "t") {
        if (!ev.self_closing && !phonetic) in_text = true;
      }
    } else if (ev.kind == XmlEventKind::text) {
      // An item may be split into several formatted runs; their texts are joined until the item
      // ends.
      if (in_text) append_unescaped(current, ev.text);
    } else if (ev.kind == XmlEventKind::end) {
      if (ev.name == "rPh") phonetic = false;
      else if (ev.name == "t") in_text = false;
      else if (ev.name == "si") list.add(current);
    }
  }
  return list;
}

// Column number of a cell reference ("A1" 0, "AD7" 29); none without 1 to 3
// leading letters.
std::optional<uint32_t> column_of(std::string_view ref) {
  uint32_t col = 0;
  size_t letters = 0;
  for (char c : ref) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    if (++letters > 3) return std::nullopt;
    // Letters count from 1, as there is no zero digit: "AD" gives 1 * 26 + 4 = 30, and taking off
    // 1 at the end gives 29. Three letters reach 18277 at most, far from overflow.
    col = col * 26 + static_cast<uint32_t>(c - 'A' + 1);
  }
  if (letters == 0) return std::nullopt;
  return col - 1;
}

// Reads one worksheet into rows that keep their sheet numbers. Cells gather by column in a buffer
// and reach the sheet when the row ends, if the row limit and the budget allow; the first refused
// row ends the sheet.
SheetText read_sheet(std::string_view part, const SharedStrings& shared, TextBudget& budget) {
  SheetText sheet;
  uint32_t row_number = 0;
  std::vector<std::string> cells;
  uint32_t column = 0;
  std::optional<std::string> type;
  std::string value;
  bool cell_open = false, in_value = false, refused = false;

  XmlReader reader(part);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::eof; ev = reader.next()) {
    if (ev.kind == XmlEventKind::start) {
      if (ev.name == "row") {
        auto r = attribute_value(ev.attrs, "r");
        auto n = r ? parse_unsigned<uint32_t>(*r) : std::nullopt;
        // A row without a number follows the previous one; after the last
        // number a row can have, the next stays there rather than wrapping
        // round to 0.
        row_number = n ? *n : (row_number == UINT32_MAX ? UINT32_MAX : row_number + 1);
        cells.clear();
      } else if (ev.name == "c") {
        auto r = attribute_value(ev.attrs, "r");
        auto col = r ? column_of(*r) : std::nullopt;
        // A cell without a usable reference goes after the last one filled: following A1 and C1 it
        // gets column 3.
        column = col ? *col : static_cast<uint32_t>(cells.size());
        type = attribute_value(ev.attrs, "t");
        value.clear();
        cell_open = !ev.self_closing;
      } else if (ev.name == "t" || ev.name == "v") {
        // A value stands in "v", an inline string in "t". Requiring an open cell keeps out text
        // from elsewhere in the sheet.
        if (!ev.self_closing && cell_open) in_value = true;
      }
    } else if (ev.kind == XmlEventKind::text) {
      if (in_value) append_unescaped(value, ev.text);
    } else if (ev.kind == XmlEventKind::end) {
      if (ev.name == "t" || ev.name == "v") {
        in_value = false;
      } else if (ev.name == "c") {
        // The limit must be tested before the resize below, since a reference to ZZZ would
        // otherwise ask for 18278 cells.
        if (cell_open && column <= budget.limits().last_column) {
          std::string text;
          if (type == "b") {
            text = trim_unicode(value) == "1" ? "TRUE" : "FALSE";
          } else if (type == "s") {
            auto index = parse_unsigned<uint64_t>(trim_unicode(value));
            // The stored value is an index into the shared strings; one that is no number leaves
            // the cell empty.
            if (index) text = shared.at(*index);
          } else {
            text = std::move(value);
          }
          // Fills skipped columns with empty cells: a row that begins at C gets two before it.
          if (cells.size() <= column) cells.resize(column + 1);
          cells[column] = std::move(text);
        }
        cell_open = false;
      } else if (ev.name == "row") {
        if (refused) break;
        while (!cells.empty() && cells.back().empty()) cells.pop_back();
        // A row with no text is dropped, but the numbers of its neighbours still show the gap.
        if (cells.empty()) continue;
        // The row limit comes first, so reaching it spends no budget and later sheets can still be
        // read. A budget refusal sets the rest to 0, which stops the whole workbook.
        if (sheet.rows.size() >= budget.limits().sheet_rows || !budget.take_count(count_cells(cells))) {
          refused = true;
          cells.clear();
          continue;
        }
        sheet.rows.push_back(SheetRow{row_number, std::move(cells)});
        cells.clear();
      }
    }
  }
  sheet.more = refused;
  return sheet;
}

}  // namespace

// Reads sheets in the order the workbook lists them. A sheet whose id, relationship or part cannot
// be found is skipped and the others still appear.
std::optional<DocumentText> xlsx_text(const ZipArchive& archive, TextBudget& budget, const Deadline& deadline) {
  auto workbook = archive.read_text("xl/workbook.xml", kOfficePartCap);
  if (!workbook) return std::nullopt;
  auto rels = read_rels(archive, "xl/_rels/workbook.xml.rels", "xl");
  // One buffer serves the shared strings and then each sheet in turn.
  std::string part;
  SharedStrings shared = read_shared_strings(archive, part);

  DocumentText doc;
  doc.kind = DocumentKind::sheets;
  XmlReader reader(*workbook);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::eof; ev = reader.next()) {
    if (ev.kind != XmlEventKind::start || ev.name != "sheet") continue;
    // Tested when a further sheet turns up, so "more" is not set merely because the count reached
    // its limit. The deadline is looked at only between sheets; one already begun is read through.
    if (doc.sheets.size() >= budget.limits().sheets || deadline.passed()) {
      doc.more = true;
      return doc;
    }
    std::string name = attribute_value(ev.attrs, "name").value_or("");
    auto id = relationship_id(ev.attrs);
    if (!id) continue;
    auto target = rels.find(*id);
    if (target == rels.end()) continue;
    if (!archive.read_text_into(target->second, kOfficePartCap, part)) continue;
    SheetText sheet = read_sheet(part, shared, budget);
    sheet.name = std::move(name);
    doc.sheets.push_back(std::move(sheet));
    // Comes after the sheet is stored, so the rows that fitted before the budget ran out are kept.
    if (budget.left() == 0) {
      doc.more = true;
      return doc;
    }
  }
  return doc;
}

namespace {

// Returns a slide's paragraphs in file order, without the blank ones. Paragraphs inside shapes and
// tables are treated alike, as only "p", "t" and "br" are looked at.
std::vector<std::string> read_slide(std::string_view part) {
  std::vector<std::string> paragraphs;
  std::string para;
  bool in_text = false;
  XmlReader reader(part);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::eof; ev = reader.next()) {
    if (ev.kind == XmlEventKind::start) {
      if (ev.name == "p") {
        if (!ev.self_closing) para.clear();
      } else if (ev.name == "t") {
        if (!ev.self_closing) in_text = true;
      } else if (ev.name == "br") {
        para += '\n';
      }
    } else if (ev.kind == XmlEventKind::text) {
      if (in_text) append_unescaped(para, ev.text);
    } else if (ev.kind == XmlEventKind::end) {
      if (ev.name == "t") {
        in_text = false;
      } else if (ev.name == "p") {
        if (!is_blank(para)) paragraphs.push_back(std::move(para));
        para.clear();
      }
    }
  }
  return paragraphs;
}

}  // namespace

// Follows the slide list of the main part, because the numbers in slide file names need not match
// the order shown.
std::optional<DocumentText> pptx_text(const ZipArchive& archive, TextBudget& budget, const Deadline& deadline) {
  auto presentation = archive.read_text("ppt/presentation.xml", kOfficePartCap);
  if (!presentation) return std::nullopt;
  auto rels = read_rels(archive, "ppt/_rels/presentation.xml.rels", "ppt");

  DocumentText doc;
  doc.kind = DocumentKind::slides;
  std::string part;  // one buffer for every slide in turn
  XmlReader reader(*presentation);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::eof; ev = reader.next()) {
    if (ev.kind != XmlEventKind::start || ev.name != "sldId") continue;
    auto id = relationship_id(ev.attrs);
    if (!id) continue;
    auto target = rels.find(*id);
    if (target == rels.end()) continue;
    if (deadline.passed()) {
      doc.more = true;
      return doc;
    }
    if (!archive.read_text_into(target->second, kOfficePartCap, part)) continue;
    std::vector<std::string> slide = read_slide(part);
    // Unlike a sheet, which keeps the rows that fit, a slide is taken or refused whole.
    if (!budget.take_count(count_cells(slide))) {
      doc.more = true;
      return doc;
    }
    // A slide without text is stored as an empty list, so the slides after it keep their
    // positions.
    doc.slides.push_back(std::move(slide));
  }
  return doc;
}

namespace {

enum class Format { word, workbook, presentation };

std::optional<Format> format_of(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  size_t dot = file.rfind('.');
  // A dot in first place marks a hidden file, so ".docx" has no extension.
  if (file == ".." || dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = file.substr(dot + 1);
  if (ext.size() != 4) return std::nullopt;
  ascii_lower(ext);
  static constexpr std::array<std::string_view, 4> kWord{"docx", "docm", "dotx", "dotm"};
  static constexpr std::array<std::string_view, 4> kWorkbook{"xlsx", "xlsm", "xltx", "xltm"};
  static constexpr std::array<std::string_view, 6> kPresentation{"pptx", "pptm", "potx", "potm", "ppsx", "ppsm"};
  auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), ext) != list.end(); };
  if (in(kWord)) return Format::word;
  if (in(kWorkbook)) return Format::workbook;
  if (in(kPresentation)) return Format::presentation;
  return std::nullopt;
}

}  // namespace

std::optional<DocumentText> extract_document_text(const std::filesystem::path& path, const Deadline& deadline,
                                                  const OfficeLimits& limits) {
  auto format = format_of(path);
  if (!format) return std::nullopt;
  auto archive = ZipArchive::open(path);
  if (!archive) return std::nullopt;
  // Made anew for each document, so one file's text never counts against another's.
  TextBudget budget(limits);
  switch (*format) {
    case Format::word: return docx_text(*archive, budget, deadline);
    case Format::workbook: return xlsx_text(*archive, budget, deadline);
    case Format::presentation: return pptx_text(*archive, budget, deadline);
  }
  return std::nullopt;
}

// Keys come out in the order they are assigned, with "kind" first and "more" last; the pool's test
// compares that exact text.
OrderedJson document_text_json(const DocumentText& doc) {
  OrderedJson out = OrderedJson::object();
  switch (doc.kind) {
    case DocumentKind::text: {
      out["kind"] = "text";
      OrderedJson blocks = OrderedJson::array();
      for (const auto& block : doc.blocks) {
        OrderedJson b = OrderedJson::object();
        if (auto* p = std::get_if<DocumentParagraph>(&block)) {
          b["type"] = "paragraph";
          b["text"] = p->text;
          b["heading"] = p->heading;
        } else {
          b["type"] = "table";
          b["rows"] = std::get<DocumentTable>(block).rows;
        }
        blocks.push_back(std::move(b));
      }
      out["blocks"] = std::move(blocks);
      break;
    }
    case DocumentKind::sheets: {
      out["kind"] = "sheets";
      OrderedJson sheets = OrderedJson::array();
      for (const auto& sheet : doc.sheets) {
        OrderedJson rows = OrderedJson::array();
        // Each row becomes a pair of its number and its cells: row 3 with "a" and "b" gives
        // [3,["a","b"]].
        for (const auto& row : sheet.rows) rows.push_back(OrderedJson::array({row.number, row.cells}));
        OrderedJson s = OrderedJson::object();
        s["name"] = sheet.name;
        s["rows"] = std::move(rows);
        s["more"] = sheet.more;
        sheets.push_back(std::move(s));
      }
      out["sheets"] = std::move(sheets);
      break;
    }
    case DocumentKind::slides: {
      out["kind"] = "slides";
      OrderedJson slides = OrderedJson::array();
      for (const auto& slide : doc.slides) slides.push_back(slide);
      out["slides"] = std::move(slides);
      break;
    }
  }
  out["more"] = doc.more;
  return out;
}

// The pool's default job. A file of another format, or one that cannot be opened or lacks its main
// part, gives the same "null" the pool sends for a failed request.
std::string document_text_reply(const std::filesystem::path& path, const Deadline& deadline) {
  auto doc = extract_document_text(path, deadline);
  if (!doc) return "null";
  return to_json_text(document_text_json(*doc));
}

}  // namespace tw
