// The search job's query text: the user's words turned into the query
// language of the search tool (Spotlight's, which tidewell-find speaks).
//
//   spotlight_query("report 2024", false)
//     kMDItemFSName == "*report*"cd && kMDItemFSName == "*2024*"cd
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Splits at Unicode white space; runs of it count as one.
std::vector<std::string> query_words(std::string_view query);

// A backslash before each of " ' * ? and \.
std::string escape_query_word(std::string_view word);

// The query text, or none when the query has no words. With contents, each
// word may also match the start of a word in the file's text.
std::optional<std::string> spotlight_query(std::string_view query, bool contents);

}  // namespace tw
