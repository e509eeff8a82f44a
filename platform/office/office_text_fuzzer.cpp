// Runs the Word, Excel and PowerPoint rules on fuzzed archives. An input whose
// first byte is odd is a list of parts ("name\0content\0name\0content...")
// stored into a fresh archive, so mutations reach the XML rules directly; any
// other input is taken as ZIP bytes. Checks the reply's bounds as well as
// memory safety.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/office/office_text.h"
#include "platform/office/testing/zip_builder.h"
#include "platform/office/utf8_text.h"

namespace {

std::string stored_archive(std::string_view spec) {
  tw::testing::ZipBuilder b;
  while (!spec.empty()) {
    size_t end_name = spec.find('\0');
    std::string_view name = spec.substr(0, end_name);
    std::string_view content;
    if (end_name != spec.npos) {
      spec.remove_prefix(end_name + 1);
      size_t end_content = spec.find('\0');
      content = spec.substr(0, end_content);
      spec = end_content == spec.npos ? std::string_view() : spec.substr(end_content + 1);
    } else {
      spec = {};
    }
    b.add(std::string(name), std::string(content), 0);
  }
  return b.build();
}

size_t reply_chars(const tw::DocumentText& doc) {
  size_t n = 0;
  for (const auto& block : doc.blocks) {
    if (auto* p = std::get_if<tw::DocumentParagraph>(&block)) {
      n += tw::office::count_chars(p->text);
      if (p->heading > 6) std::abort();
    } else {
      for (const auto& row : std::get<tw::DocumentTable>(block).rows)
        for (const auto& cell : row) n += tw::office::count_chars(cell);
    }
  }
  if (doc.sheets.size() > tw::kMaxSheets) std::abort();
  for (const auto& sheet : doc.sheets) {
    if (sheet.rows.size() > tw::kMaxSheetRows) std::abort();
    for (const auto& row : sheet.rows) {
      if (row.cells.empty() || row.cells.size() > tw::kMaxSheetColumn + 1) std::abort();
      for (const auto& cell : row.cells) n += tw::office::count_chars(cell);
    }
  }
  for (const auto& slide : doc.slides)
    for (const auto& p : slide) n += tw::office::count_chars(p);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto zip = tw::ZipArchive::index((data[0] & 1) ? stored_archive(input) : std::string(input));
  if (!zip) return 0;
  for (auto extract : {tw::docx_text, tw::xlsx_text, tw::pptx_text}) {
    constexpr size_t kBudget = 1000;
    tw::TextBudget budget(kBudget);
    auto doc = extract(*zip, budget, tw::Deadline::none());
    if (!doc) continue;
    if (reply_chars(*doc) >= kBudget) std::abort();
    (void)tw::to_json_text(tw::document_text_json(*doc));
  }
  return 0;
}
