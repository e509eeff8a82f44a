#include "app/breaks/notices.h"

namespace tw {

std::string key_taken_query(const std::string& current, const std::optional<std::string>& free) {
  return "kind=key_taken&key=" + current + "&free=" + free.value_or("");
}

std::optional<std::string> first_free_key(const std::vector<std::string>& candidates,
                                          const std::function<bool(const std::string&)>& is_free) {
  for (const std::string& c : candidates) {
    if (is_free(c)) return c;
  }
  return std::nullopt;
}

}  // namespace tw
