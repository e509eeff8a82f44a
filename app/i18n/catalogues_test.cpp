/*
 * Checks language choice, catalogue parsing, lookup and placeholder filling. Most tests use
 * invented environments and small JSON texts; one loads the catalogues compiled into the program,
 * so it also depends on what the build embedded.
 */
#include "app/i18n/catalogues.h"

#include <gtest/gtest.h>

#include <map>

namespace tw {
namespace {

// Besides the two matching stages, the rows "e" and "english" show that the primary subtag is
// compared whole and not as a prefix.
TEST(MatchLanguage, WholeCodeThenPrimarySubtag) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: no match
  } cases[] = {
      {"en", "en"},       {"ZH-cn", "zh-CN"},    {"zh_TW", "zh-CN"}, {"zh-Hant-TW", "zh-CN"},
      {"zh-Hant", "zh-CN"}, {"ZH", "zh-CN"},     {"en-GB", "en"},    {"JA_jp", "ja"},
      {"ko-KR", "ko"},    {"fr", nullptr},       {"pt-BR", nullptr}, {"", nullptr},
      {"e", nullptr},     {"english", nullptr},
  };
  for (const Case& c : cases) {
    auto got = match_language(c.in);
    if (c.out) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
}

TEST(ResolveLanguage, StoredWinsOverSystem) {
  std::vector<std::string> system{"ja-JP"};
  // An unsupported stored code gives English and does not hand the choice over to the system's
  // "ja-JP".
  EXPECT_EQ(resolve_language(std::string("fr"), system), "en");
  EXPECT_EQ(resolve_language(std::string("ko"), system), "ko");
  // "pt-BR" has no row and is skipped; "ja-JP" then wins over "en-US" because it comes earlier.
  EXPECT_EQ(resolve_language(std::nullopt, {"pt-BR", "ja-JP", "en-US"}), "ja");
  EXPECT_EQ(resolve_language(std::nullopt, {}), "en");
  EXPECT_EQ(resolve_language(std::nullopt, {"fr", "de"}), "en");
}

TEST(PreferredLanguages, FromTheLocaleEnvironment) {
  using Env = std::map<std::string, std::string>;
  auto run = [](const Env& env) {
    // The pointer refers to a string inside env, which outlives the call.
    return preferred_languages([&](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(run({{"LANG", "ja_JP.UTF-8"}}), V{"ja_JP"});
  EXPECT_EQ(run({{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "pt_BR:ko::en"}}), (V{"pt_BR", "ko", "en", "de_DE"}));
  // LC_ALL hides LANG completely, and both the encoding and the modifier are cut off.
  EXPECT_EQ(run({{"LC_ALL", "zh_TW.UTF-8@hant"}, {"LANG", "en_US.UTF-8"}}), V{"zh_TW"});
  EXPECT_EQ(run({{"LC_MESSAGES", "ko_KR"}, {"LANG", "en_US"}}), V{"ko_KR"});
  // The C locale turns LANGUAGE off, as gettext does.
  EXPECT_EQ(run({{"LANG", "C"}, {"LANGUAGE", "ja"}}), V{});
  // Without a locale variable the locale is empty, which switches LANGUAGE off just as the C
  // locale does.
  EXPECT_EQ(run({{"LANGUAGE", "ja"}}), V{});
  EXPECT_EQ(run({}), V{});
}

// "ja" lacks one of the English keys and "ko" is absent altogether, so both ways of falling back
// to English can be tested.
Catalogues fixture() {
  auto c = Catalogues::parse({{"en", R"({"tray.quit": "Quit Tidewell", "only.en": "E"})"},
                              {"ja", R"({"tray.quit": "Tidewell を終了"})"}});
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

TEST(Catalogues, FallsBackToEnglishThenTheKey) {
  Catalogues c = fixture();
  EXPECT_EQ(c.translate("ja", "tray.quit"), "Tidewell を終了");
  EXPECT_EQ(c.translate("ja", "only.en"), "E");
  EXPECT_EQ(c.translate("ko", "tray.quit"), "Quit Tidewell");
  EXPECT_EQ(c.translate("ko", "no.such.key"), "no.such.key");
}

TEST(Catalogues, RefusesAnythingButAFlatObjectOfStrings) {
  // The first three texts are valid JSON and fail the shape checks in Catalogues::parse. The
  // repeated key, the trailing text and the empty text have to be refused by parse_json.
  for (const char* bad : {R"({"a": 1})", R"({"a": {"b": "c"}})", R"(["a"])", R"({"a": "x", "a": "y"})",
                          R"({"a": "x"} trailing)", ""}) {
    auto c = Catalogues::parse({{"en", bad}});
    EXPECT_FALSE(c.ok()) << bad;
    if (!c.ok()) {
      EXPECT_TRUE(c.error().starts_with("en: ")) << c.error();
    }
  }
}

TEST(Catalogues, EmbeddedCopiesLoadAndNeverAnswerAWindowsVariant) {
  EXPECT_EQ(translate("en", "tray.quit"), "Quit Tidewell");
  // There is no "fr" catalogue, so the lookup goes on to English.
  EXPECT_EQ(translate("fr", "tray.quit"), "Quit Tidewell");
  EXPECT_EQ(translate("ko", "no.such.key"), "no.such.key");
  EXPECT_EQ(translate("en", "notice.window_closed.title"), "Tidewell is still in the tray");
  for (std::string_view code : kSupportedLanguages) {
    // A size of 0 means the build carries no catalogue for that language, which is allowed; one
    // that is present must have as many keys as the English one.
    if (catalogues().size(code) > 0) EXPECT_EQ(catalogues().size(code), catalogues().size("en")) << code;
  }
}

TEST(FillPlaceholder, EveryOccurrenceAsPlainText) {
  EXPECT_EQ(fill_placeholder("{a} and {a}", "a", "x"), "x and x");
  EXPECT_EQ(fill_placeholder("{a}", "a", "{a}"), "{a}");
  // The token includes the closing brace, so "{a}" does not match the start of "{ab}".
  EXPECT_EQ(fill_placeholder("{ab} {a}", "a", "1"), "{ab} 1");
  EXPECT_EQ(fill_placeholder("none", "a", "1"), "none");
}

}  // namespace
}  // namespace tw
