/*
 * Fills the record without ever reporting an error; a string is taken unchecked, even an unknown
 * one.
 */
#include "modules/reminder_break/reminder_args.h"

namespace tw {

ReadError read_args(const Json& args, FinishArgs& out) {
  out.outcome = "done";
  if (args.is_object()) {
    auto it = args.find("outcome");
    if (it != args.end() && it->is_string()) out.outcome = it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace tw
