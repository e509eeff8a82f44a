/*
 * Turns raw signature status codes and certificate summaries into a verdict's parts, and converts
 * verdicts to JSON and back. Status codes go through a table that yields passed, unsigned or
 * invalid with a reason, while summaries are cut down to a display name. Writing and reading share
 * one spelling of the reasons, so what is written can be read again. Nothing here keeps state
 * between calls.
 */
#include "platform/signature/signature.h"

#include "core/args.h"

namespace tw {

std::string_view invalid_reason_name(InvalidReason reason) {
  switch (reason) {
    case InvalidReason::tampered: return "tampered";
    case InvalidReason::revoked: return "revoked";
    case InvalidReason::expired: return "expired";
    case InvalidReason::untrusted: return "untrusted";
    case InvalidReason::other: return "other";
  }
  return "other";
}

// Looks the status up twice, first as a signed number and then by its unsigned bits. For example,
// -2147409652 misses the first switch, and its unsigned form 0x8001210C gives revoked in the
// second.
StatusClass classify_status(int32_t status) {
  // The hexadecimal codes are the unsigned forms of negative statuses.
  auto u = static_cast<uint32_t>(status);
  switch (status) {
    case 0: return {StatusClass::passed};
    case -67062: return {StatusClass::unsigned_code};
    case -67061:  // signature failed
    case -67056:  // resources not found
    case -67055:  // resources invalid
    case -67054:  // bad resource
    case -67045:  // signature invalid
    case -67030:  // Info.plist failed
    case -67021:  // bad nested code
    case -67010:  // bad main executable
      return {StatusClass::invalid, InvalidReason::tampered};
    case -67050:  // requirement failed
      return {StatusClass::invalid, InvalidReason::untrusted};
    default: break;
  }
  // Needs the unsigned value: labels such as 0x8001210C do not fit in int32_t and would not
  // compile in the switch above.
  switch (u) {
    case 0x8001210Cu: return {StatusClass::invalid, InvalidReason::revoked};
    case 0x8001210Au: return {StatusClass::invalid, InvalidReason::expired};
    case 0x80012112u:
    case 0x8001212Au: return {StatusClass::invalid, InvalidReason::untrusted};
    // Any code not listed counts as invalid, positive ones included, so an unfamiliar status can
    // never pass.
    default: return {StatusClass::invalid, InvalidReason::other};
  }
}

namespace {

// Length of a Unicode White_Space character at the start (or end) of `s`, 0
// when there is none.
size_t white_space_prefix(std::string_view s) {
  // Guards the s[0] below and lets the trimming loops stop on a string that is all blanks.
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // UTF-8 forms, compared as whole sequences so that part of another character is not taken for a
  // blank.
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto m : multi)
    if (s.starts_with(m)) return m.size();
  // U+2000..U+200A
  if (s.size() >= 3 && s.substr(0, 2) == "\xE2\x80" && static_cast<unsigned char>(s[2]) >= 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}

// Tries the last one, two and three bytes, the longest blank being three. The match must fill the
// whole tail: in "Name\xC2\xA0" the lone \xA0 gives 0, then \xC2\xA0 gives 2.
size_t white_space_suffix(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (white_space_prefix(tail) == len) return len;
  }
  return 0;
}

// Only narrows the view, so the result still points into the caller's text.
std::string_view trim_unicode(std::string_view s) {
  while (size_t n = white_space_prefix(s)) s.remove_prefix(n);
  while (size_t n = white_space_suffix(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::string signer_display_name(std::string_view summary) {
  // Exact names come first because they have no "Kind: " part and would otherwise come back
  // unchanged.
  if (summary == "Apple Code Signing Certification Authority" || summary == "Software Signing") return "Apple";
  if (summary == "Apple Mac OS Application Signing") return "Mac App Store";
  std::string_view name = summary;
  // Cuts at the first ": " only, so "Kind: a: b" keeps "a: b".
  if (size_t colon = name.find(": "); colon != std::string_view::npos) name = name.substr(colon + 2);
  if (size_t paren = name.rfind(" ("); paren != std::string_view::npos) {
    std::string_view rest = name.substr(paren + 2);
    // Ten characters plus the closing parenthesis make 11. The last " (" is the one tested, so
    // "Example (Corp) (ABCDE12345)" loses only its final group and "Example Corp (ABC)" stays
    // whole.
    if (rest.size() == 11 && rest.back() == ')') name = name.substr(0, paren);
  }
  // Trimming comes last because both cuts can leave blanks at the new ends.
  return std::string(trim_unicode(name));
}

OrderedJson serialize_signature(const Signature& signature) {
  // A missing signer is written as null, not left out.
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); };
  OrderedJson out = OrderedJson::object();
  if (const auto* v = std::get_if<Signature::Valid>(&signature.verdict)) {
    out["state"] = "valid";
    out["signer"] = text_or_null(v->signer);
    out["catalog"] = v->catalog;
  } else if (const auto* i = std::get_if<Signature::Invalid>(&signature.verdict)) {
    out["state"] = "invalid";
    out["reason"] = std::string(invalid_reason_name(i->reason));
    out["signer"] = text_or_null(i->signer);
  } else {
    out["state"] = "unsigned";
  }
  return out;
}

OrderedJson serialize_signature(const std::optional<Signature>& signature) {
  // Dereferencing selects the overload for a plain Signature, so this does not call itself.
  return signature ? serialize_signature(*signature) : OrderedJson(nullptr);
}

namespace {

// One body serves both JSON types; values are converted to Json where the shared helpers need
// them.
template <class J>
Result<std::optional<Signature>, std::string> read_signature(const J& value) {
  // Null is a successful read without a verdict, distinct from an error.
  if (value.is_null()) return std::optional<Signature>();
  if (!value.is_object()) return Err{invalid_type(Json(value), "internally tagged enum Signature")};
  auto state = value.find("state");
  if (state == value.end()) return Err{missing_field("state")};
  if (!state->is_string()) return Err{invalid_type(Json(*state), "variant identifier")};
  const std::string tag = state->template get<std::string>();

  // A missing signer and a null one both leave `out` empty; an empty ReadError means success.
  auto read_signer = [&](std::optional<std::string>& out) -> ReadError {
    auto it = value.find("signer");
    if (it == value.end() || it->is_null()) return std::nullopt;
    std::string s;
    if (auto e = read_value(Json(*it), s)) return e;
    out = std::move(s);
    return std::nullopt;
  };

  if (tag == "unsigned") return std::optional<Signature>(Signature{Signature::Unsigned{}});
  if (tag == "valid") {
    Signature::Valid v;
    auto catalog = value.find("catalog");
    // Unlike the signer, this key is required, and it is read first, so its error wins when both
    // are bad.
    if (catalog == value.end()) return Err{missing_field("catalog")};
    if (auto e = read_value(Json(*catalog), v.catalog)) return Err{*e};
    if (auto e = read_signer(v.signer)) return Err{*e};
    return std::optional<Signature>(Signature{std::move(v)});
  }
  if (tag == "invalid") {
    Signature::Invalid v;
    auto reason = value.find("reason");
    if (reason == value.end()) return Err{missing_field("reason")};
    if (!reason->is_string()) return Err{invalid_type(Json(*reason), "variant identifier")};
    const std::string name = reason->template get<std::string>();
    bool known = false;
    // Matches against the names the writer uses. A new reason must be added to this list and to
    // the error's list below, or it could be written but not read.
    for (auto r : {InvalidReason::tampered, InvalidReason::revoked, InvalidReason::expired,
                   InvalidReason::untrusted, InvalidReason::other}) {
      if (invalid_reason_name(r) == name) {
        v.reason = r;
        known = true;
      }
    }
    if (!known)
      return Err{unknown_variant(name, {"tampered", "revoked", "expired", "untrusted", "other"})};
    if (auto e = read_signer(v.signer)) return Err{*e};
    return std::optional<Signature>(Signature{std::move(v)});
  }
  return Err{unknown_variant(tag, {"valid", "unsigned", "invalid"})};
}

}  // namespace

Result<std::optional<Signature>, std::string> deserialize_signature(const Json& value) {
  return read_signature(value);
}
Result<std::optional<Signature>, std::string> deserialize_signature(const OrderedJson& value) {
  return read_signature(value);
}

}  // namespace tw
