// The words of Word, Excel and PowerPoint files (Office Open XML), for the
// preview window: paragraphs, headings and tables; sheets of cells; slides of
// paragraphs. One extraction reads the archive once, walks each part once as
// a stream of XML events, and stops at a shared character budget, so the
// reply stays small whatever the file holds. Nothing is cached or written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json.h"
#include "platform/office/zip_archive.h"

namespace tw {

// Every part is read with this cap on its uncompressed size; a larger part
// counts as missing.
inline constexpr uint64_t kOfficePartCap = 32ull << 20;
inline constexpr size_t kTextBudgetChars = 300000;
inline constexpr size_t kMaxSheets = 12;
inline constexpr size_t kMaxSheetRows = 200;
inline constexpr uint32_t kMaxSheetColumn = 29;  // column "AD"

// How much one extraction may return. The preview's limits keep a reply
// small; content search reads far more of a document (a word on row 500 or
// on the thirteenth sheet is still found), still bounded in memory by its
// character budget and in time by the caller's deadline.
struct OfficeLimits {
  size_t chars = kTextBudgetChars;
  size_t sheets = kMaxSheets;
  size_t sheet_rows = kMaxSheetRows;
  uint32_t last_column = kMaxSheetColumn;
};
inline constexpr OfficeLimits kPreviewLimits{};
inline constexpr OfficeLimits kSearchLimits{.chars = 8u << 20, .sheets = 4096, .sheet_rows = SIZE_MAX,
                                            .last_column = 16383};  // column "XFD", the last there is

// The characters (Unicode scalar values) one extraction may still return,
// and the extraction's other limits.
class TextBudget {
 public:
  explicit TextBudget(size_t chars = kTextBudgetChars) : left_(chars) {}
  explicit TextBudget(const OfficeLimits& limits) : left_(limits.chars), limits_(limits) {}
  const OfficeLimits& limits() const { return limits_; }
  // Charges `text`; it fits only when its count is below what is left. After
  // a refusal nothing is left.
  bool take(std::string_view text);
  bool take_count(size_t chars);
  size_t left() const { return left_; }

 private:
  size_t left_;
  OfficeLimits limits_;
};

// When an extraction gives up reading further parts, ending with what it has
// and more set. A presentation can list the same large slide any number of
// times, so nothing else bounds the work of one extraction; the preview page
// stops waiting after a few seconds, and the reader need not go on longer.
struct Deadline {
  std::optional<std::chrono::steady_clock::time_point> at;
  static Deadline none() { return {}; }
  static Deadline after(std::chrono::steady_clock::duration d) { return {std::chrono::steady_clock::now() + d}; }
  bool passed() const { return at && std::chrono::steady_clock::now() >= *at; }
};

struct DocumentParagraph {
  std::string text;  // not trimmed
  uint8_t heading = 0;  // 0 body text, 1 to 6 a heading level
  bool operator==(const DocumentParagraph&) const = default;
};
struct DocumentTable {
  std::vector<std::vector<std::string>> rows;  // rows may differ in length
  bool operator==(const DocumentTable&) const = default;
};
using DocumentBlock = std::variant<DocumentParagraph, DocumentTable>;

struct SheetRow {
  uint32_t number = 0;             // as the sheet numbers it, from 1
  std::vector<std::string> cells;  // column A first
  bool operator==(const SheetRow&) const = default;
};
struct SheetText {
  std::string name;
  std::vector<SheetRow> rows;
  bool more = false;  // the sheet was cut
};

enum class DocumentKind { text, sheets, slides };

struct DocumentText {
  DocumentKind kind = DocumentKind::text;
  std::vector<DocumentBlock> blocks;             // text
  std::vector<SheetText> sheets;                 // sheets
  std::vector<std::vector<std::string>> slides;  // slides: paragraphs of each
  // The extraction stopped early; what came before is complete.
  bool more = false;
};

// Relationship Id -> path inside the archive, targets resolved against
// `base`; a missing or unreadable part gives an empty map.
std::unordered_map<std::string, std::string> read_rels(const ZipArchive& archive, std::string_view part,
                                                       std::string_view base);
// A relationship target as a path inside the archive: "/x" is absolute (the
// slash dropped); anything else is joined to `base`, with "." and empty
// segments dropped and ".." removing the segment before it.
std::string resolve_part_path(std::string_view base, std::string_view target);

std::optional<DocumentText> docx_text(const ZipArchive& archive, TextBudget& budget,
                                      const Deadline& deadline = Deadline::none());
std::optional<DocumentText> xlsx_text(const ZipArchive& archive, TextBudget& budget,
                                      const Deadline& deadline = Deadline::none());
std::optional<DocumentText> pptx_text(const ZipArchive& archive, TextBudget& budget,
                                      const Deadline& deadline = Deadline::none());

// Picks the format by the file's extension (docx, xlsx, pptx and their macro,
// template and show variants, in any letter case) and reads the file with a
// new budget of `limits`; none for any other file or when the file cannot
// be read.
std::optional<DocumentText> extract_document_text(const std::filesystem::path& path,
                                                  const Deadline& deadline = Deadline::none(),
                                                  const OfficeLimits& limits = kPreviewLimits);

// The reply form: {"kind", then "blocks" / "sheets" / "slides", then "more"}.
OrderedJson document_text_json(const DocumentText& doc);
// extract_document_text as compact JSON text, or "null".
std::string document_text_reply(const std::filesystem::path& path, const Deadline& deadline = Deadline::none());

}  // namespace tw
