/*
 * Turns the text of a release document into a checked Release, and compares version texts number
 * by number. parse_release goes from JSON text through ReleaseReader to the site check, and each
 * failure leaves as a bad_manifest message. It does not compare versions, so an older release
 * still parses.
 */
#include "modules/app_update/release.h"

#include "modules/app_update/release_reader.h"

namespace tw {

namespace {

uint64_t version_piece(std::string_view piece) {
  if (piece.empty()) return 0;
  uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps. With n at 1844674407370955161, a digit 5 gives
    // exactly UINT64_MAX and passes; a digit 6 lowers the limit to 1844674407370955160 and the
    // piece becomes 0.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

Json Release::to_json() const {
  Json n = Json::object();
  for (const auto& [lang, text] : notes) n[lang] = text;
  return Json{{"version", version}, {"url", url}, {"notes", std::move(n)}};
}

OrderedJson Release::to_record() const {
  OrderedJson n = OrderedJson::object();
  for (const auto& [lang, text] : notes) n[lang] = text;
  OrderedJson r = OrderedJson::object();
  r["version"] = version;
  r["url"] = url;
  r["notes"] = std::move(n);
  return r;
}

Message bad_manifest(std::string_view detail) {
  return Message("error.update.bad_manifest").with("detail", detail);
}

std::vector<uint64_t> parse_version(std::string_view text) {
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<uint64_t> out;
  // Runs at least once, so the list is never empty: "" gives {0} and "1." gives {1, 0}.
  for (;;) {
    auto dot = text.find('.');
    out.push_back(version_piece(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  // The first difference decides: "0.10" against "0.4.0" stops at 10 > 4, while "0.4" against
  // "0.4.0" runs out equal and is not newer.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint64_t x = i < a.size() ? a[i] : 0;
    uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

Result<Release> parse_release(std::string_view text, std::string_view site_root) {
  auto doc = parse_json_ordered(text);
  if (!doc.ok()) return bad_manifest(doc.error().text());
  ReleaseReader reader(text);
  Release release;
  if (!reader.release(*doc, release)) return bad_manifest(reader.fault());
  // A plain prefix test, so site_root must end in "/" or a longer host name starting with the same
  // text would match. A url shorter than the root compares unequal and is refused.
  if (release.url.substr(0, site_root.size()) != site_root) return bad_manifest("unexpected download address");
  return release;
}

}  // namespace tw
