/*
 * Decides whether the user is told about the quick panel's shortcut, and builds the query that the
 * notice opens with. The check works through callbacks alone; the current key and its alternatives
 * come from the module list.
 */
#include "app/breaks/notices.h"

namespace tw {

std::string key_taken_query(const std::string& current, const std::optional<std::string>& free) {
  return "kind=key_taken&key=" + current + "&free=" + free.value_or("");
}

std::string key_unavailable_query(const std::string& current) { return "kind=key_unavailable&key=" + current; }

std::optional<std::string> first_free_key(const std::vector<std::string>& candidates,
                                          const std::function<bool(const std::string&)>& is_free) {
  for (const std::string& c : candidates) {
    if (is_free(c)) return c;
  }
  return std::nullopt;
}

std::optional<QuickKeyChoices> quick_key_choices(const std::vector<ModuleView>& modules) {
  for (const ModuleView& view : modules) {
    if (view.manifest.id != "search.files") continue;
    auto value = view.choices.find("quick_key");
    if (value == view.choices.end()) return std::nullopt;
    for (const ChoiceSpec& choice : view.manifest.choices) {
      if (choice.id != "quick_key") continue;
      QuickKeyChoices out{value->second, {}};
      for (const ChoiceOption& option : choice.options) {
        if (option.value != out.current) out.others.push_back(option.value);
      }
      return out;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void check_key_taken(const KeyTakenCheck& check) {
  if (!check.taken()) return;
  std::optional<QuickKeyChoices> choices = quick_key_choices(check.modules());
  if (!choices) return;
  // An empty std::function throws when called, so these two optional callbacks are tested first;
  // the others must be set.
  if (check.unavailable && check.unavailable()) {
    if (check.mark_seen("key_unavailable")) check.show(key_unavailable_query(choices->current));
    return;
  }
  // Returns without setting a mark, so a later check that finds the key held by a program can
  // still tell the user.
  if (check.answered && check.answered()) return;
  std::optional<std::string> free = check.first_free(choices->others);
  // The mark names the key: after a notice for alt_space, a taken ctrl_alt_space still gets its
  // own.
  if (!check.mark_seen("key_taken." + choices->current)) return;
  check.show(key_taken_query(choices->current, free));
}

}  // namespace tw
