// Matching one file against a parsed query: the name decides each clause it
// can; the clauses it leaves open need the file's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/search/tool/find_query.h"

namespace tw::find {

// A query with its words folded once, up front.
class CompiledQuery {
 public:
  explicit CompiledQuery(const FindQuery& query);

  enum class Verdict { match, no_match, needs_content };
  // The verdict of a name. For needs_content, `words` holds the folded
  // content words the text must begin words with (one per open clause).
  Verdict check_name(std::string_view name, std::vector<std::string>& words) const;
  // The same for a name already folded.
  Verdict check_folded(std::string_view folded, std::vector<std::string>& words) const;
  // The folded name word of each clause, in order.
  std::vector<std::string_view> name_words() const;
  bool reads_content() const { return reads_content_; }

 private:
  struct Clause {
    std::string name;
    std::optional<std::string> content;
  };
  std::vector<Clause> clauses_;
  bool reads_content_ = false;
};

}  // namespace tw::find
