/*
 * Turns the command line into a request and its query text into unescaped clauses. The argument
 * check fixes where the query stands, then a one-pass parser matches literal pieces around each
 * word. A single position moves through the text and never goes back, so spacing and order must be
 * exact. The first mismatch gives nullopt all the way up, never a partial query.
 */
#include "platform/search/tool/find_query.h"

#include "core/utf8.h"

namespace tw::find {

namespace {

bool is_special(char c) { return c == '"' || c == '\'' || c == '*' || c == '?' || c == '\\'; }

// Reads the input left to right; every step either consumes what it expects
// or fails, and a failure is final.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<FindQuery> query() {
    FindQuery q;
    do {
      auto c = clause();
      if (!c) return std::nullopt;
      q.clauses.push_back(std::move(*c));
    } while (eat(" && "));
    // Leftover text fails the whole query: a name clause ending in "cdw" is read up to "cd", and
    // the "w" stops it here.
    if (pos_ != s_.size()) return std::nullopt;
    return q;
  }

 private:
  bool eat(std::string_view lit) {
    // Near the end substr returns a shorter piece, which cannot equal lit; pos_ stays put on a
    // mismatch, so the caller may try something else.
    if (s_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }

  // Unescaped word bytes up to the first unescaped special character.
  std::optional<std::string> word() {
    std::string out;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\\') {
        if (pos_ + 1 >= s_.size() || !is_special(s_[pos_ + 1])) return std::nullopt;
        out.push_back(s_[pos_ + 1]);
        pos_ += 2;
        continue;
      }
      // The special character is left unread for the caller, whose closing literal must match it.
      // In a*b* the word ends at the first star, and the "b" after it then fails the match.
      if (is_special(c)) break;
      out.push_back(c);
      ++pos_;
    }
    if (out.empty() || !valid_utf8(out)) return std::nullopt;
    return out;
  }

  std::optional<std::string> name() {
    if (!eat("kMDItemFSName == \"*")) return std::nullopt;
    auto w = word();
    if (!w || !eat("*\"cd")) return std::nullopt;
    return w;
  }

  std::optional<std::string> content() {
    if (!eat("kMDItemTextContent == \"")) return std::nullopt;
    auto w = word();
    if (!w || !eat("*\"cdw")) return std::nullopt;
    return w;
  }

  std::optional<FindClause> clause() {
    if (eat("(")) {
      auto n = name();
      if (!n || !eat(" || ")) return std::nullopt;
      auto c = content();
      if (!c || !eat(")")) return std::nullopt;
      return FindClause{std::move(*n), std::move(*c)};
    }
    auto n = name();
    if (!n) return std::nullopt;
    return FindClause{std::move(*n), std::nullopt};
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<FindQuery> parse_find_query(std::string_view text) { return Parser(text).query(); }

std::optional<FindRequest> parse_find_args(const std::vector<std::string_view>& args, FindArgsError& error) {
  FindRequest request;
  size_t i = 0;
  // Options are known by count and position, so a query that itself reads "-0" is still taken as
  // the query.
  if (args.size() == 4 && args[0] == "-onlyin" && args[2] == "-0") {
    if (args[1].empty() || args[1].front() != '/') {
      error = {FindArgsError::Kind::usage, "the folder of -onlyin must be an absolute path"};
      return std::nullopt;
    }
    request.root = std::string(args[1]);
    i = 3;
  } else if (args.size() == 2 && args[0] == "-0") {
    i = 1;
  } else {
    error = {FindArgsError::Kind::usage, "usage: tidewell-find [-onlyin FOLDER] -0 QUERY"};
    return std::nullopt;
  }
  auto query = parse_find_query(args[i]);
  if (!query) {
    error = {FindArgsError::Kind::bad_query, "the query is not understood"};
    return std::nullopt;
  }
  request.query = std::move(*query);
  return request;
}

}  // namespace tw::find
