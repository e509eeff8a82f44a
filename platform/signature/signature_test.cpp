/*
 * Checks the status table, the display names, the decision built from both, the JSON form in each
 * direction and the checking of whole program lists. The first groups call pure functions with
 * fixed input. The list test uses the fake checker, whose counters show how often a program was
 * really examined, something the verdicts alone cannot reveal.
 */
#include "platform/signature/signature.h"

#include <gtest/gtest.h>

#include "platform/signature/signature_fake.h"

namespace tw {
namespace {

using R = InvalidReason;

// The large negative statuses are the signed forms of the hexadecimal codes: -2147409654 is
// 0x8001210A, expired. The last two rows, -67063 and 1, are in neither switch and must fall to
// `other`.
TEST(ClassifyStatus, Table) {
  struct Case {
    int32_t status;
    StatusClass want;
  } cases[] = {
      {0, {StatusClass::passed}},
      {-67062, {StatusClass::unsigned_code}},
      {-67061, {StatusClass::invalid, R::tampered}},
      {-67056, {StatusClass::invalid, R::tampered}},
      {-67055, {StatusClass::invalid, R::tampered}},
      {-67054, {StatusClass::invalid, R::tampered}},
      {-67045, {StatusClass::invalid, R::tampered}},
      {-67030, {StatusClass::invalid, R::tampered}},
      {-67021, {StatusClass::invalid, R::tampered}},
      {-67010, {StatusClass::invalid, R::tampered}},
      {-2147409652, {StatusClass::invalid, R::revoked}},
      {-2147409654, {StatusClass::invalid, R::expired}},
      {-2147409646, {StatusClass::invalid, R::untrusted}},
      {-2147409622, {StatusClass::invalid, R::untrusted}},
      {-67050, {StatusClass::invalid, R::untrusted}},
      {-67063, {StatusClass::invalid, R::other}},
      {1, {StatusClass::invalid, R::other}},
  };
  // The status is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(classify_status(c.status), c.want) << c.status;
}

// Rows come in pairs around each rule: ten characters in parentheses are dropped but three are
// kept, and only the last group goes. "Kind:  (ABCDE12345)" loses both its prefix and its
// identifier, which leaves an empty name.
TEST(SignerDisplayName, Table) {
  struct Case {
    const char* summary;
    const char* name;
  } cases[] = {
      {"Apple Code Signing Certification Authority", "Apple"},
      {"Software Signing", "Apple"},
      {"Apple Mac OS Application Signing", "Mac App Store"},
      {"Developer ID Application: Example Corp (ABCDE12345)", "Example Corp"},
      {"Developer ID Application: Example Corp (ABC)", "Example Corp (ABC)"},
      {"Developer ID Application: Example (Corp) (ABCDE12345)", "Example (Corp)"},
      {"  Plain Name  ", "Plain Name"},
      {"Kind: a: b", "a: b"},
      {"Kind: \xE3\x80\x80Name\xC2\xA0", "Name"},  // Unicode blanks trimmed
      {"Kind:  (ABCDE12345)", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(signer_display_name(c.summary), c.name) << c.summary;
}

TEST(SignatureFromChecks, DecisionsOfAStaticCheck) {
  const std::optional<std::string> dev = "Developer ID Application: Example Corp (ABCDE12345)";
  // Stands in for the requirement check where the decision must already be settled; being called
  // at all fails the test. The returned 0 only satisfies the signature.
  auto never = []() -> std::optional<int32_t> {
    ADD_FAILURE() << "the requirement must not be checked";
    return 0;
  };
  // An ad-hoc signature that validates is still unsigned.
  EXPECT_EQ(signature_from_checks(dev, true, 0, never), Signature{Signature::Unsigned{}});
  // Without a certificate summary there is no identity, so even a passing status ends as unsigned.
  EXPECT_EQ(signature_from_checks(std::nullopt, false, 0, never), Signature{Signature::Unsigned{}});
  EXPECT_EQ(signature_from_checks(dev, false, -67062, never), Signature{Signature::Unsigned{}});
  EXPECT_EQ(signature_from_checks(dev, false, -67061, never),
            (Signature{Signature::Invalid{R::tampered, "Example Corp"}}));
  // A failed check outranks the missing identity: the result is invalid without a signer, not
  // unsigned.
  EXPECT_EQ(signature_from_checks(std::nullopt, false, -67061, never),
            (Signature{Signature::Invalid{R::tampered, std::nullopt}}));
  // Builds a callback that returns a fixed status. The inner lambda copies `s` because the
  // parameter is gone by the time it is called.
  auto second = [](std::optional<int32_t> s) { return [s] { return s; }; };
  EXPECT_EQ(signature_from_checks(dev, false, 0, second(0)), (Signature{Signature::Valid{"Example Corp", false}}));
  // A self-made certificate validates alone but not against the anchor.
  EXPECT_EQ(signature_from_checks(dev, false, 0, second(-67050)),
            (Signature{Signature::Invalid{R::untrusted, "Example Corp"}}));
  // The first check passed, so "unsigned" from the second is a contradiction and becomes invalid
  // with reason `other`.
  EXPECT_EQ(signature_from_checks(dev, false, 0, second(-67062)),
            (Signature{Signature::Invalid{R::other, "Example Corp"}}));
  // An empty second status means the requirement could not be run, which must give no verdict
  // rather than an invalid one.
  EXPECT_EQ(signature_from_checks(dev, false, 0, second(std::nullopt)), std::nullopt);
}

// Compares whole texts, so key order and the explicit null signer are both fixed; a reordered
// assignment in the writer would fail here.
TEST(SignatureJson, WrittenInDeclaredOrder) {
  EXPECT_EQ(to_json_text(serialize_signature(Signature{Signature::Valid{}})),
            R"({"state":"valid","signer":null,"catalog":false})");
  EXPECT_EQ(to_json_text(serialize_signature(Signature{Signature::Valid{"Apple", true}})),
            R"({"state":"valid","signer":"Apple","catalog":true})");
  EXPECT_EQ(to_json_text(serialize_signature(Signature{Signature::Unsigned{}})), R"({"state":"unsigned"})");
  EXPECT_EQ(to_json_text(serialize_signature(Signature{Signature::Invalid{R::expired, "X"}})),
            R"({"state":"invalid","reason":"expired","signer":"X"})");
  EXPECT_EQ(to_json_text(serialize_signature(std::optional<Signature>())), "null");
}

// Several rows put the state after the other keys, since the reader must find the tag anywhere.
// The error rows fix the exact wording, including the order of the expected variants.
TEST(SignatureJson, ReadBack) {
  struct Case {
    const char* text;
    std::optional<Signature> want;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"null", std::nullopt, nullptr},
      {R"({"state": "unsigned", "extra": 1})", Signature{Signature::Unsigned{}}, nullptr},
      {R"({"catalog": true, "state": "valid"})", Signature{Signature::Valid{std::nullopt, true}}, nullptr},
      {R"({"signer": null, "catalog": false, "state": "valid"})", Signature{Signature::Valid{}}, nullptr},
      {R"({"reason": "untrusted", "signer": "S", "state": "invalid"})",
       Signature{Signature::Invalid{R::untrusted, "S"}}, nullptr},
      {R"({"signer": "X", "state": "valid"})", std::nullopt, "missing field `catalog`"},
      {R"({"state": "invalid"})", std::nullopt, "missing field `reason`"},
      {R"({"signer": "X"})", std::nullopt, "missing field `state`"},
      {R"({"state": "good"})", std::nullopt, "unknown variant `good`, expected one of `valid`, `unsigned`, `invalid`"},
      {R"({"state": "invalid", "reason": "stale"})", std::nullopt,
       "unknown variant `stale`, expected one of `tampered`, `revoked`, `expired`, `untrusted`, `other`"},
      {R"({"state": "valid", "catalog": 1})", std::nullopt, "invalid type: integer `1`, expected a boolean"},
      {R"({"state": "valid", "catalog": false, "signer": 5})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_ordered(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    auto got = deserialize_signature(*parsed);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.text;
      // The text is compared only in this branch, because an error exists only when the read
      // failed.
      EXPECT_EQ(got.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  // A key given twice is refused by the strict reader before it gets here.
  EXPECT_FALSE(parse_json(R"({"state": "unsigned", "state": "valid"})").ok());
  // Every written form reads back to itself.
  for (const Signature& s : {Signature{Signature::Valid{"A", false}}, Signature{Signature::Unsigned{}},
                             Signature{Signature::Invalid{R::revoked, std::nullopt}}}) {
    auto back = deserialize_signature(serialize_signature(s));
    ASSERT_TRUE(back.ok());
    // The first dereference opens the result, the second the optional verdict inside it.
    EXPECT_EQ(**back, s);
  }
}

// The fake's counters prove that equal programs share one check, while the indexes prove that
// answers return to their own entries.
TEST(CheckProgramSignatures, EachProgramOnceAnswersInEntryOrder) {
  FakeSignatureChecker fake;
  fake.verdicts["/a"] = Signature{Signature::Valid{"A", false}};
  fake.verdicts["/b"] = Signature{Signature::Unsigned{}};
  // `a` and `a2` are separate strings with equal text, so sharing must go by content and not by
  // pointer.
  std::string a = "/a", a2 = "/a", b = "/b", c = "/c";
  std::string b_missing = "/b";
  std::vector<ProgramRef> programs = {{&a, true},  {nullptr, false}, {&b, true},         {&a2, true},
                                      {&c, false}, {&a, true},       {&b_missing, false}};
  auto got = check_program_signatures(programs, fake);
  ASSERT_EQ(got.size(), programs.size());
  EXPECT_EQ(got[0], fake.verdicts["/a"]);
  EXPECT_EQ(got[1], std::nullopt);
  EXPECT_EQ(got[2], fake.verdicts["/b"]);
  EXPECT_EQ(got[3], fake.verdicts["/a"]);
  // "/c" appears only as not existing, so it gets no verdict and, as the counter below shows, no
  // check.
  EXPECT_EQ(got[4], std::nullopt);
  EXPECT_EQ(got[5], fake.verdicts["/a"]);
  // Not checked itself, but its text is that of a checked program.
  EXPECT_EQ(got[6], fake.verdicts["/b"]);
  EXPECT_EQ(fake.checks_of("/a"), 1u);
  EXPECT_EQ(fake.checks_of("/c"), 0u);
  // Seven entries hold just two distinct existing programs, "/a" and "/b".
  EXPECT_EQ(fake.checks(), 2u);

  // Many programs over the pool: each checked once, answers stay in order.
  std::vector<std::string> many;
  // 200 entries over 50 names, so each name occurs four times, 50 places apart.
  for (int i = 0; i < 200; ++i) many.push_back("/p" + std::to_string(i % 50));
  // The signer is the program's own number, so a verdict delivered to the wrong entry shows up.
  for (int i = 0; i < 50; ++i) fake.verdicts["/p" + std::to_string(i)] = Signature{Signature::Valid{std::to_string(i), false}};
  std::vector<ProgramRef> refs;
  // The entries point into `many`, which must be complete before this loop; growing it later could
  // move the strings.
  for (const auto& p : many) refs.push_back({&p, true});
  auto all = check_program_signatures(refs, fake);
  // Entry 137, for example, is "/p37" and must carry signer "37".
  for (size_t i = 0; i < many.size(); ++i)
    EXPECT_EQ(std::get<Signature::Valid>(all[i]->verdict).signer, std::to_string(i % 50));
  // The counters run on from the first list, hence its 2 checks plus one for each of the 50 names.
  EXPECT_EQ(fake.checks(), 2u + 50u);
}

}  // namespace
}  // namespace tw
