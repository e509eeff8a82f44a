// A forgiving XML pull reader over one part's text, with entity decoding and
// attribute helpers. It never fails: markup it does not understand is skipped,
// a tag without its ">" ends the events, and references that cannot be
// decoded stay as written. Names, attribute text and text are slices of the
// input; nothing is copied until a consumer decodes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

enum class XmlEventKind { start, end, text, eof };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::eof;
  std::string_view name;   // local name (start and end tags)
  std::string_view attrs;  // raw attribute text (start tags)
  std::string_view text;   // raw characters, entities not decoded (text)
  bool self_closing = false;
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view input) : rest_(input) {}
  // The next event; after the end it keeps returning the end.
  XmlEvent next();

 private:
  std::string_view rest_;
};

// The five named entities and decimal or hexadecimal character references
// decoded; anything else, unknown names included, stays as written.
std::string xml_unescape(std::string_view text);
// The same, appended to `out` (no temporary string for the common case).
void append_unescaped(std::string& out, std::string_view text);

// The part after the last ":"; the whole name when there is none.
std::string_view local_name(std::string_view name);

// A start tag's body split at its first white-space character: the name and
// the attribute text after that one character (empty with no white space).
std::pair<std::string_view, std::string_view> split_tag(std::string_view body);

// The (name, raw value) pairs of an attribute text, up to the first one that
// is malformed.
std::vector<std::pair<std::string_view, std::string_view>> parse_attributes(std::string_view attrs);

// The decoded value of the first attribute whose local name is `wanted`.
std::optional<std::string> attribute_value(std::string_view attrs, std::string_view wanted);

// The decoded value of the first prefixed attribute whose local name is "id"
// (the relationship id "r:id"); an unprefixed "id" never counts.
std::optional<std::string> relationship_id(std::string_view attrs);

}  // namespace tw
