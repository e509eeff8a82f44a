// Folding text for matching: compatibility forms unified (full-width letters,
// ligatures), case folded and diacritics removed, so "Résumé", "RESUME" and
// "ｒｅｓｕｍｅ" all read "resume". The kana voicing marks stay: が is not か.
// Names and file text are folded the same way as the query's words, then
// compared byte for byte. Bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tw::find {

// Replaces `out` with the folded text.
void fold_text(std::string_view text, std::string& out);
std::string fold_text(std::string_view text);

// Whether folded text holds `word` (folded) at a word start at or after
// `from`: the start of the text when `from` is 0, or a place whose previous
// character is not part of a word (letters, digits, marks and "_"). In
// scripts written without spaces (Han, kana, Thai and their neighbours)
// every character begins a word.
bool has_word_prefix(std::string_view folded_text, std::string_view word, size_t from);

}  // namespace tw::find
