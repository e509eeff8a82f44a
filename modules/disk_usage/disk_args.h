// The argument records of the disk.usage methods, read from a module_call's
// `args` by the shared record reader (object or array form, exact error
// texts; see core/args.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/args.h"
#include "core/json.h"

namespace tw {

// "start_scan", "forget_folder".
struct TargetArgs {
  std::string target;
};

// The node methods ("node", "children", "breadcrumb", "sunburst", "path",
// "open", "reveal", "preview", "trash"). What a method does not use is read
// and ignored.
struct NodeArgs {
  uint32_t node = 0;
  std::optional<uint8_t> depth;
  std::optional<uint64_t> offset;
  std::optional<uint64_t> limit;
};

// "treemap"; an integer is accepted for a float.
struct TreemapArgs {
  uint32_t node = 0;
  float width = 0;
  float height = 0;
};

// "ask_access".
// "choose_folder": the dialog's title, in the page's language; may be left out.
struct ChooseArgs {
  std::string title;
};

struct AskArgs {
  std::string target;
  std::string message;
};

// "check_shown".
struct PathArgs {
  std::string path;
};

// "compare". Any fault is told as the one expectation "snapshot: string",
// as the page has always been told.
struct CompareArgs {
  std::string snapshot;
};

// Each returns the detail text of the first fault, or nothing.
ReadError read_args(const Json& args, TargetArgs& out);
ReadError read_args(const Json& args, NodeArgs& out);
ReadError read_args(const Json& args, TreemapArgs& out);
ReadError read_args(const Json& args, ChooseArgs& out);
ReadError read_args(const Json& args, AskArgs& out);
ReadError read_args(const Json& args, PathArgs& out);
ReadError read_args(const Json& args, CompareArgs& out);

}  // namespace tw
