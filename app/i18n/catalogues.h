// The shell's translations: the four catalogues (English, Simplified Chinese,
// Japanese, Korean), the choice of language and the lookup with fallback.
// The pages carry the same catalogues and translate their own texts; the
// shell needs them for the tray menu and to tell pages which language holds.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tw {

// In table order; the first matching row wins.
inline constexpr std::array<std::string_view, 4> kSupportedLanguages = {"en", "zh-CN", "ja", "ko"};

// The table row for a language code: whole-code match ignoring ASCII case,
// then the primary subtag ("zh_TW", "zh-Hant-TW" and "ZH" give "zh-CN").
std::optional<std::string_view> match_language(std::string_view code);

// The language in force: the stored one when set (falling back to "en"),
// otherwise the first of the system's preferred languages that matches.
std::string_view resolve_language(const std::optional<std::string>& stored,
                                  const std::vector<std::string>& system_languages);
std::string_view resolve_language(const std::optional<std::string>& stored);

// The user's preferred languages as the locale environment states them:
// LANGUAGE (a colon-separated list) first, then LC_ALL, LC_MESSAGES and LANG;
// encodings and modifiers are dropped ("ja_JP.UTF-8" gives "ja_JP") and the
// C and POSIX locales are skipped.
std::vector<std::string> preferred_languages(
    const std::function<const char*(const char*)>& getenv_fn);
std::vector<std::string> system_preferred_languages();

class Catalogues {
 public:
  // Parses (code, JSON text) pairs; each text must be one object whose values
  // are all strings. The error names the code and the fault.
  static Result<Catalogues, std::string> parse(
      const std::vector<std::pair<std::string, std::string>>& sources);

  // The text of the key in the language, else in English, else the key.
  std::string translate(std::string_view language, std::string_view key) const;
  size_t size(std::string_view language) const;

 private:
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> by_language_;
};

// The process-wide catalogues, parsed once on first use from the copies
// compiled into the program; a broken copy is a build fault and panics.
const Catalogues& catalogues();
std::string translate(std::string_view language, std::string_view key);

// Replaces every "{name}" in text with value, as plain text.
std::string fill_placeholder(std::string text, std::string_view name, std::string_view value);

}  // namespace tw
