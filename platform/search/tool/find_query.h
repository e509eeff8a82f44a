// The query language of tidewell-find: exactly what the search job writes.
//
//   query   = clause *(" && " clause)
//   clause  = name | "(" name " || " content ")"
//   name    = 'kMDItemFSName == "*' word '*"cd'
//   content = 'kMDItemTextContent == "' word '*"cdw'
//   word    = 1*( any byte but " ' * ? \  |  "\" one of " ' * ? \ )
//
// A name clause holds when the file name contains the word; a content clause
// when a word of the file's text begins with it. Both ignore case and
// diacritics. A file matches when every clause holds. Anything else, and a
// word that is not UTF-8, is a bad query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::find {

struct FindClause {
  std::string name_word;                    // unescaped, as typed
  std::optional<std::string> content_word;  // set for "(name || content)"
  bool operator==(const FindClause&) const = default;
};

struct FindQuery {
  std::vector<FindClause> clauses;  // never empty
  bool operator==(const FindQuery&) const = default;
};

std::optional<FindQuery> parse_find_query(std::string_view text);

// The command line: "-onlyin ROOT -0 QUERY" or "-0 QUERY". ROOT must be an
// absolute path.
struct FindRequest {
  std::optional<std::string> root;
  FindQuery query;
};

struct FindArgsError {
  enum class Kind { usage, bad_query } kind;
  std::string detail;
};

// argv without the program name.
std::optional<FindRequest> parse_find_args(const std::vector<std::string_view>& args, FindArgsError& error);

}  // namespace tw::find
