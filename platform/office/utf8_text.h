// Small text helpers the Office readers share (decoding is core/utf8.h):
// Unicode white space, trimming and counting characters. They accept any
// bytes: a byte that does not start a well-formed sequence counts as one
// character that is not white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::office {

// Unicode White_Space (tab, line feed, space, no-break space, the typographic
// spaces, the line and paragraph separators, the ideographic space...).
bool is_unicode_space(char32_t cp);

// Offset of the first white-space character and its length; npos when none.
size_t find_space(std::string_view text, size_t& length);

std::string_view trim_unicode(std::string_view text);
bool is_blank(std::string_view text);  // empty or only white space

// Unicode scalar values in valid UTF-8 (continuation bytes are not counted).
size_t count_chars(std::string_view text);

}  // namespace tw::office
