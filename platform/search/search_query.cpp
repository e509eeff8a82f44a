/*
 * Cuts the user's text into words and builds one condition per word, joined with "&&", so that a
 * file must match every word. Words are escaped before they are placed between quotes, which keeps
 * typed quotes and wildcards literal.
 */
#include "platform/search/search_query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tw {

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  const auto* p = reinterpret_cast<const uint8_t*>(query.data());
  const auto n = static_cast<int32_t>(query.size());
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // Moves i past one code point and gives a negative c for malformed input.
    U8_NEXT(p, i, n, c);
    // A byte that is not UTF-8 is kept as it is, as part of a word.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    // Copies the original bytes from start to i rather than re-encoding c, so malformed bytes
    // survive unchanged.
    word.append(query.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string escape_query_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  // Going byte by byte is enough: the five characters are ASCII, and the bytes of longer UTF-8
  // sequences are all 0x80 or above.
  for (char c : word) {
    if (c == '"' || c == '\'' || c == '*' || c == '?' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> spotlight_query(std::string_view query, bool contents) {
  auto words = query_words(query);
  if (words.empty()) return std::nullopt;
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += " && ";
    std::string w = escape_query_word(word);
    std::string name = "kMDItemFSName == \"*" + w + "*\"cd";
    // The parentheses keep a word's two alternatives together once "&&" joins it to the next word.
    if (contents) {
      out += "(" + name + " || kMDItemTextContent == \"" + w + "*\"cdw)";
    } else {
      out += name;
    }
  }
  return out;
}

}  // namespace tw
