// The verdict on a program file's signature, and its JSON form.
//
// On macOS the verdict comes from the code signature; on Linux from the
// package manager's record of the file (see signature_checker.h). Both
// produce the same three verdicts, and an absent verdict (std::nullopt) when
// the file cannot be examined at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "core/result.h"

namespace tw {

enum class InvalidReason { tampered, revoked, expired, untrusted, other };

std::string_view invalid_reason_name(InvalidReason reason);

struct Signature {
  // Intact and vouched for; `signer` names who vouches.
  struct Valid {
    std::optional<std::string> signer;
    bool catalog = false;
    bool operator==(const Valid&) const = default;
  };
  // No signature, or one that names nobody (ad hoc).
  struct Unsigned {
    bool operator==(const Unsigned&) const = default;
  };
  // Present but failing; `signer` is who it claims to be from.
  struct Invalid {
    InvalidReason reason = InvalidReason::other;
    std::optional<std::string> signer;
    bool operator==(const Invalid&) const = default;
  };

  std::variant<Valid, Unsigned, Invalid> verdict;

  bool operator==(const Signature&) const = default;
};

// What one validity check's status code means.
struct StatusClass {
  enum Kind { passed, unsigned_code, invalid } kind = passed;
  InvalidReason reason = InvalidReason::other;  // for `invalid`
  bool operator==(const StatusClass&) const = default;
};
StatusClass classify_status(int32_t status);

// The name to show for a signing certificate's subject summary: Apple's own
// certificates by their vendor, otherwise the part after "Kind: " without a
// trailing ten-character team identifier in parentheses.
std::string signer_display_name(std::string_view summary);

// The decision of a static signature check from its parts: the leaf
// certificate's summary (none without certificates), whether the signature is
// ad hoc, the status of the check without a requirement, and a callback that
// runs the check against the platform's anchor requirement (none when that
// requirement cannot be compiled, which leaves no verdict).
template <class RequirementCheck>
std::optional<Signature> signature_from_checks(const std::optional<std::string>& summary, bool adhoc,
                                               int32_t validity, RequirementCheck&& requirement_status) {
  std::optional<std::string> signer;
  if (summary) signer = signer_display_name(*summary);
  const bool identity = summary.has_value() && !adhoc;
  StatusClass first = classify_status(validity);
  if (first.kind == StatusClass::unsigned_code) return Signature{Signature::Unsigned{}};
  if (first.kind == StatusClass::invalid) return Signature{Signature::Invalid{first.reason, signer}};
  if (!identity) return Signature{Signature::Unsigned{}};
  std::optional<int32_t> second = requirement_status();
  if (!second) return std::nullopt;
  StatusClass c = classify_status(*second);
  if (c.kind == StatusClass::passed) return Signature{Signature::Valid{signer, false}};
  if (c.kind == StatusClass::unsigned_code) return Signature{Signature::Invalid{InvalidReason::other, signer}};
  return Signature{Signature::Invalid{c.reason, signer}};
}

// {"state": "valid", "signer": ..., "catalog": ...}, {"state": "unsigned"} or
// {"state": "invalid", "reason": ..., "signer": ...}, keys in that order.
OrderedJson serialize_signature(const Signature& signature);
// null for an absent verdict.
OrderedJson serialize_signature(const std::optional<Signature>& signature);

// Reads the JSON form back: null is an absent verdict; the tag may stand
// anywhere, unknown keys are ignored. The error is the reader's text
// ("missing field `catalog`", "unknown variant `x`, expected one of ...").
Result<std::optional<Signature>, std::string> deserialize_signature(const Json& value);
Result<std::optional<Signature>, std::string> deserialize_signature(const OrderedJson& value);

}  // namespace tw
