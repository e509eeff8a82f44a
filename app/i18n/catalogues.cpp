/*
 * Chooses the language and looks up texts in it. Language codes are matched against
 * kSupportedLanguages, taken from the stored choice or, without one, from the locale variables.
 * The texts come from embedded JSON files, which the first call of catalogues() inflates and
 * parses into one map per language; after that the maps are only read. A lookup tries the
 * language, then English, then gives back the key, so a missing text is no error for the caller.
 */
#include "app/i18n/catalogues.h"

#include <cstdlib>
#include <mutex>

#include "app/context/embedded.h"
#include "core/json.h"
#include "core/panic.h"

namespace tw {

namespace generated {
// Defined in source written by tw_embed; the names must match its --name argument, to which it
// adds "_count".
extern const EmbeddedFile catalogue_files[];
extern const size_t catalogue_files_count;
}  // namespace generated

namespace {

// Changes A to Z only. Unlike std::tolower it does not depend on the C locale, and bytes of UTF-8
// sequences pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The returned view points into the constant table, not into the argument, so it stays valid after
// the code string is gone.
std::optional<std::string_view> match_language(std::string_view code) {
  for (std::string_view row : kSupportedLanguages) {
    if (equal_ignoring_ascii_case(row, code)) return row;
  }
  // "zh_TW" is cut to "zh", which equals the row "zh-CN" cut at its hyphen. A code without a
  // separator is kept whole, so "english" does not match "en".
  std::string primary(code.substr(0, code.find_first_of("-_")));
  for (char& c : primary) c = ascii_lower(c);
  for (std::string_view row : kSupportedLanguages) {
    if (row.substr(0, row.find('-')) == primary) return row;
  }
  return std::nullopt;
}

std::string_view resolve_language(const std::optional<std::string>& stored,
                                  const std::vector<std::string>& system_languages) {
  if (stored) return match_language(*stored).value_or("en");
  for (const std::string& lang : system_languages) {
    if (auto row = match_language(lang)) return *row;
  }
  return "en";
}

std::string_view resolve_language(const std::optional<std::string>& stored) {
  // With a stored choice the environment is not read at all.
  if (stored) return resolve_language(stored, {});
  return resolve_language(stored, system_preferred_languages());
}

// The lookup function is a parameter so that tests can supply their own environment. The pointer
// it returns for LANGUAGE must stay valid until the list has been split.
std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& getenv_fn) {
  auto clean = [](std::string_view v) -> std::string {
    // The cut comes before the comparison, so "C.UTF-8" is recognised as the C locale too.
    v = v.substr(0, v.find_first_of(".@"));
    if (v.empty() || v == "C" || v == "POSIX") return "";
    return std::string(v);
  };
  std::vector<std::string> out;
  // The first locale variable that is set decides the locale; LANGUAGE, when
  // set, gives the order of preference on top of it.
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv_fn(name);
    // A variable set to an empty string counts as unset and lets the next one decide.
    if (v && *v) {
      locale = v;
      break;
    }
  }
  const char* list = getenv_fn("LANGUAGE");
  // GNU gettext ignores LANGUAGE in the C locale; so do we.
  if (list && *list && !clean(locale).empty()) {
    std::string_view rest(list);
    // "pt_BR:ko::en" yields pt_BR, ko and en; the empty item between the two colons is dropped.
    // The last item has no colon after it, which ends the loop.
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string item = clean(rest.substr(0, colon));
      if (!item.empty()) out.push_back(std::move(item));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The locale may repeat an entry of LANGUAGE; that changes nothing for resolve_language, which
  // takes the first match.
  if (std::string item = clean(locale); !item.empty()) out.push_back(std::move(item));
  return out;
}

std::vector<std::string> system_preferred_languages() {
  return preferred_languages([](const char* name) { return std::getenv(name); });
}

Result<Catalogues, std::string> Catalogues::parse(
    const std::vector<std::pair<std::string, std::string>>& sources) {
  Catalogues out;
  for (const auto& [code, text] : sources) {
    auto doc = parse_json(text);
    if (!doc.ok()) return Err{code + ": " + doc.error().text()};
    if (!doc->is_object()) return Err{code + ": not an object"};
    // Creates the map even for an empty object. If a code appears twice in the sources, their keys
    // are merged, and emplace keeps the first value of a repeated key.
    auto& map = out.by_language_[code];
    for (const auto& [key, value] : doc->items()) {
      if (!value.is_string()) return Err{code + ": the value of " + key + " is not a string"};
      map.emplace(key, value.get<std::string>());
    }
  }
  return out;
}

std::string Catalogues::translate(std::string_view language, std::string_view key) const {
  std::string k(key);
  // The language is compared exactly, so callers should pass a row from match_language: "ZH" would
  // find no catalogue and fall to English.
  for (std::string_view lang : {language, std::string_view("en")}) {
    auto cat = by_language_.find(std::string(lang));
    if (cat == by_language_.end()) continue;
    auto it = cat->second.find(k);
    if (it != cat->second.end()) return it->second;
  }
  return k;
}

size_t Catalogues::size(std::string_view language) const {
  auto cat = by_language_.find(std::string(language));
  return cat == by_language_.end() ? 0 : cat->second.size();
}

const Catalogues& catalogues() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for the result.
  static const Catalogues* instance = [] {
    std::vector<std::pair<std::string, std::string>> sources;
    for (std::string_view code : kSupportedLanguages) {
      // A language the build carries no catalogue for falls back to English.
      const EmbeddedFile* f = find_embedded({generated::catalogue_files, generated::catalogue_files_count}, code);
      if (!f) continue;
      auto bytes = file_bytes(*f);
      if (!bytes.ok()) panic("locale files are valid JSON");
      sources.emplace_back(std::string(code), std::move(bytes).value());
    }
    auto parsed = Catalogues::parse(sources);
    if (!parsed.ok()) panic("locale files are valid JSON");
    return new Catalogues(std::move(parsed).value());  // lives for the process
  }();
  return *instance;
}

std::string translate(std::string_view language, std::string_view key) {
  return catalogues().translate(language, key);
}

std::string fill_placeholder(std::string text, std::string_view name, std::string_view value) {
  std::string token = "{" + std::string(name) + "}";
  // The search resumes behind the inserted value, so a value that itself contains the token is not
  // expanded again and cannot loop for ever.
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

}  // namespace tw
