// UTF-8 for the whole system: the one validator, the lossy conversion that
// lets any bytes travel as text, the decoder of one character and the
// appender. Well-formed means what Unicode says: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// Whether the bytes are well-formed UTF-8 (eight ASCII bytes at a time, so
// the common all-ASCII text costs little).
bool valid_utf8(std::string_view bytes);

// Replaces invalid UTF-8 sequences with U+FFFD (one for each maximal part of
// a sequence that cannot be completed), so any byte string can travel as
// JSON text or a message parameter.
std::string lossy_utf8(std::string_view bytes);

// Length in bytes of the character that starts at `i` (1 for a byte that does
// not start a well-formed sequence, with U+FFFD through `cp`), and its code
// point through `cp`. `i` must be inside the text.
size_t utf8_char_at(std::string_view text, size_t i, char32_t& cp);

// Appends the UTF-8 form of a Unicode scalar value (the caller has checked
// that it is one: at most U+10FFFF and not a surrogate).
void append_utf8(std::string& out, uint32_t cp);

}  // namespace tw
