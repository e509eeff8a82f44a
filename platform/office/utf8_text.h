// Small UTF-8 helpers the Office readers share: Unicode white space, trimming
// and counting characters. They accept any bytes: a byte that does not start a
// well-formed sequence counts as one character that is not white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::office {

// Length in bytes of the character that starts at `i` (1 for a byte that does
// not start a well-formed sequence), and its code point through `cp`.
size_t utf8_char_at(std::string_view text, size_t i, char32_t& cp);

// Unicode White_Space (tab, line feed, space, no-break space, the typographic
// spaces, the line and paragraph separators, the ideographic space...).
bool is_unicode_space(char32_t cp);

// Offset of the first white-space character and its length; npos when none.
size_t find_space(std::string_view text, size_t& length);

std::string_view trim_unicode(std::string_view text);
bool is_blank(std::string_view text);  // empty or only white space

// Whether the bytes are well-formed UTF-8 (a fast check for the common case
// of parts that need no replacement).
bool is_valid_utf8(std::string_view text);

// Unicode scalar values in valid UTF-8 (continuation bytes are not counted).
size_t count_chars(std::string_view text);

}  // namespace tw::office
