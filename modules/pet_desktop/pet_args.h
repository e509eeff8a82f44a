// The argument records of the pet.desktop methods. Most are hints: a member
// that is missing or of another kind leaves its default. The three that can
// fail tell the page one fixed text ("id: string", "focus: bool",
// "active: bool"), as it has always been told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/args.h"
#include "core/json.h"

namespace tw {

// "nap": minutes to nap; none (or anything but a whole number of zero or
// more) naps until woken.
struct NapArgs {
  std::optional<uint64_t> minutes;
};

// "store": whether the store's list is fetched again.
struct StoreArgs {
  bool refresh = false;
};

// "import": the kind of package to import.
struct ImportArgs {
  std::string kind = "Mibo";
};

// "remove", "download": a form's id.
struct FormIdArgs {
  std::string id;
};

// "set_focus".
struct FocusArgs {
  bool focus = false;
};

// "set_active".
struct ActiveArgs {
  bool active = false;
};

// "set_alert": the emoji shown over the pet; none clears it.
struct AlertArgs {
  std::optional<std::string> emoji;
};

// Each returns the detail text of the first fault, or nothing.
ReadError read_args(const Json& args, NapArgs& out);
ReadError read_args(const Json& args, StoreArgs& out);
ReadError read_args(const Json& args, ImportArgs& out);
ReadError read_args(const Json& args, FormIdArgs& out);
ReadError read_args(const Json& args, FocusArgs& out);
ReadError read_args(const Json& args, ActiveArgs& out);
ReadError read_args(const Json& args, AlertArgs& out);

}  // namespace tw
