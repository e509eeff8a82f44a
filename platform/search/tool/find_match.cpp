/*
 * Folds the query's words once, then tests names against them clause by clause. A clause missing
 * from the name either ends the check or leaves its content word for the caller to seek in the
 * text.
 */
#include "platform/search/tool/find_match.h"

#include "platform/search/tool/text_fold.h"

namespace tw::find {

CompiledQuery::CompiledQuery(const FindQuery& query) {
  for (const auto& c : query.clauses) {
    Clause clause{fold_text(c.name_word), std::nullopt};
    if (c.content_word) {
      clause.content = fold_text(*c.content_word);
      reads_content_ = true;
    }
    clauses_.push_back(std::move(clause));
  }
}

CompiledQuery::Verdict CompiledQuery::check_name(std::string_view name, std::vector<std::string>& words) const {
  thread_local std::string folded;
  fold_text(name, folded);
  return check_folded(folded, words);
}

CompiledQuery::Verdict CompiledQuery::check_folded(std::string_view folded, std::vector<std::string>& words) const {
  words.clear();
  for (const auto& c : clauses_) {
    if (folded.find(c.name) != std::string::npos) continue;
    // Words gathered from earlier clauses stay in the list here, so it has meaning only with
    // needs_content.
    if (!c.content) return Verdict::no_match;
    words.push_back(*c.content);
  }
  return words.empty() ? Verdict::match : Verdict::needs_content;
}

// The views point into clauses_ and must not outlive it.
std::vector<std::string_view> CompiledQuery::name_words() const {
  std::vector<std::string_view> words;
  for (const auto& c : clauses_) words.push_back(c.name);
  return words;
}

}  // namespace tw::find
