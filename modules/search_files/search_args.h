// The argument records of the search.files methods, read from a
// module_call's `args` by the shared record reader (see core/args.h).
#pragma once

#include <optional>
#include <string>

#include "core/args.h"
#include "core/json.h"

namespace tw {

// "search".
struct SearchArgs {
  std::string query;
  bool contents = false;
  std::optional<std::string> scope;
};

// "open", "reveal", "preview", "check_shown": a file the results listed.
// Its errors name the record "PathArgs".
struct ShownPathArgs {
  std::string path;
};

// "choose_folder": the dialog's title, in the page's language; may be left out.
struct ChooseFolderArgs {
  std::string title;
};

// Each returns the detail text of the first fault, or nothing.
ReadError read_args(const Json& args, SearchArgs& out);
ReadError read_args(const Json& args, ShownPathArgs& out);
ReadError read_args(const Json& args, ChooseFolderArgs& out);

}  // namespace tw
