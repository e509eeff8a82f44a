/*
 * Folds text so that case, compatibility forms and most accents no longer matter, and finds words
 * in it by their beginnings. fold_text lowers ASCII bytes directly and hands each run of other
 * bytes to fold_run, which goes through UTF-16 and three ICU normalizations. has_word_prefix then
 * searches by bytes and asks word_starts_at whether each hit begins a word.
 */
#include "platform/search/tool/text_fold.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace tw::find {

namespace {

struct Normalizers {
  const UNormalizer2* casefold = nullptr;  // NFKC with case folding
  const UNormalizer2* nfd = nullptr;
  const UNormalizer2* nfc = nullptr;
};

const Normalizers& normalizers() {
  // Built once, on first use. ICU owns the instances, so they are not freed, and one that fails to
  // load stays null, which normalize treats as "copy unchanged".
  static const Normalizers n = [] {
    Normalizers r;
    UErrorCode e = U_ZERO_ERROR;
    r.casefold = unorm2_getNFKCCasefoldInstance(&e);
    // ICU calls return at once when the status already holds a failure, so each load starts with a
    // fresh one.
    e = U_ZERO_ERROR;
    r.nfd = unorm2_getNFDInstance(&e);
    e = U_ZERO_ERROR;
    r.nfc = unorm2_getNFCInstance(&e);
    return r;
  }();
  return n;
}

// Normalizes `in` into `out`, growing it when the text expands.
void normalize(const UNormalizer2* form, const std::vector<UChar>& in, std::vector<UChar>& out) {
  if (!form) {
    out = in;
    return;
  }
  out.resize(in.size() * 2 + 16);
  while (true) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = unorm2_normalize(form, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &e);
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length needed in n, so the next pass fits.
      out.resize(static_cast<size_t>(n) + 16);
      continue;
    }
    if (U_FAILURE(e)) {
      out = in;
      return;
    }
    out.resize(static_cast<size_t>(n));
    return;
  }
}

// The kana voicing marks U+3099 and U+309A are spared because they make a different letter: NFD
// splits が into か and U+3099, and dropping the mark would make が match か.
bool is_dropped_mark(UChar32 c) {
  return c != 0x3099 && c != 0x309A && u_charType(c) == U_NON_SPACING_MARK;
}

// Folds a run of non-ASCII bytes and appends the result.
void fold_run(std::string_view run, std::string& out) {
  // Scratch buffers kept per thread, so that folding many short names does not allocate each time.
  thread_local std::vector<UChar> a, b;
  const Normalizers& n = normalizers();
  // UTF-8 never yields more UTF-16 units than it has bytes, so this size is enough.
  a.resize(run.size() + 1);
  UErrorCode e = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8WithSub(a.data(), static_cast<int32_t>(a.size()), &len, run.data(),
                       static_cast<int32_t>(run.size()), 0xFFFD, nullptr, &e);
  if (U_FAILURE(e)) return;
  a.resize(static_cast<size_t>(len));
  normalize(n.casefold, a, b);
  normalize(n.nfd, b, a);
  // Drop the marks that decomposition split off their letters.
  size_t w = 0;
  for (size_t i = 0; i < a.size();) {
    UChar32 c;
    size_t start = i;
    U16_NEXT(a.data(), i, a.size(), c);
    if (is_dropped_mark(c)) continue;
    // Compacts in place: w never passes start, so no unit is overwritten before it is read. Both
    // halves of a surrogate pair move together.
    for (size_t k = start; k < i; ++k) a[w++] = a[k];
  }
  a.resize(w);
  normalize(n.nfc, a, b);
  if (b.empty()) return;
  size_t at = out.size();
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
  // units.
  out.resize(at + b.size() * 3);
  int32_t written = 0;
  e = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + at, static_cast<int32_t>(out.size() - at), &written, b.data(),
                     static_cast<int32_t>(b.size()), 0xFFFD, nullptr, &e);
  // Cuts the spare room, or takes the output back to its earlier length when the conversion
  // failed.
  out.resize(U_SUCCESS(e) ? at + static_cast<size_t>(written) : at);
}

bool is_word_char(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (u_isalnum(c)) return true;
  auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool written_without_spaces(UChar32 c) {
  if (c < 0x2E80) {
    // Thai, Lao, Myanmar, Khmer sit below the CJK blocks.
    if (c < 0x0E00) return false;
  }
  UErrorCode e = U_ZERO_ERROR;
  switch (uscript_getScript(c, &e)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return true;
    // Unicode gives these characters no kana script of their own, so the cases above miss them.
    default:
      // The prolonged sound mark and the voicing marks belong to kana words.
      return c == 0x30FC || c == 0x3099 || c == 0x309A;
  }
}

// `s` must not be empty, since U8_NEXT reads a byte before checking the length. Ill-formed input
// gives a negative value.
UChar32 first_char(std::string_view s) {
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// "bar" starts a word in "foo-bar" but not in "foobar". Where either neighbour belongs to a script
// written without spaces, any position counts as a start.
bool word_starts_at(std::string_view text, size_t pos, UChar32 word_first) {
  if (pos == 0) return true;
  auto i = static_cast<int32_t>(pos);
  UChar32 prev = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, prev);
  if (prev < 0 || !is_word_char(prev)) return true;
  return written_without_spaces(prev) || written_without_spaces(word_first);
}

}  // namespace

// "Café" becomes "cafe": "Caf" is lowered here, and the run é is split by NFD and loses its
// accent. A plain "e" followed by a combining accent gives the same, the run then being the mark
// alone. `out` is cleared first, so `text` must not view it.
void fold_text(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) ++j;
    fold_run(text.substr(i, j - i), out);
    i = j;
  }
}

std::string fold_text(std::string_view text) {
  std::string out;
  fold_text(text, out);
  return out;
}

bool has_word_prefix(std::string_view text, std::string_view word, size_t from) {
  if (word.empty()) return true;
  UChar32 word_first = first_char(word);
  // Moves on by one byte, not by the word's length, so overlapping hits are tried too. The
  // comparison is exact, so both sides need the same folding.
  for (size_t p = text.find(word, from); p != std::string_view::npos; p = text.find(word, p + 1)) {
    if (word_starts_at(text, p, word_first)) return true;
  }
  return false;
}

}  // namespace tw::find
