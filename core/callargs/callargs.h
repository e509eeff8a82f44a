// The argument records of module methods, read from the JSON `args` of a
// module_call with the shared record reader (object or array form, exact
// error texts). A module wraps a failure as "error.module.bad_args"
// {method, detail}:
//
//   auto a = read_args<NodeArgs>("children", args);
//   if (!a) return a.error();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/args.h"
#include "core/json.h"
#include "core/result.h"

namespace tw {

// "start_scan", "forget_folder" of disk.usage.
struct TargetArgs {
  std::string target;
};

// The node methods of disk.usage. What a method does not use is read and ignored.
struct NodeArgs {
  uint32_t node = 0;
  std::optional<uint8_t> depth;
  std::optional<uint64_t> offset;
  std::optional<uint64_t> limit;
};

// "treemap" of disk.usage; an integer is accepted for a float.
struct TreemapArgs {
  uint32_t node = 0;
  float width = 0;
  float height = 0;
};

// "ask_access" of disk.usage.
struct AskArgs {
  std::string target;
  std::string message;
};

// "check_shown" of disk.usage; "preview", "open", "reveal", "check_shown" of search.files.
struct PathArgs {
  std::string path;
};

// "search" of search.files.
struct SearchArgs {
  std::string query;
  bool contents = false;
  std::optional<std::string> scope;
};

// "reveal" of browser.extensions.
struct KeyArgs {
  std::string key;
};

// "end" of network.ports.
struct EndArgs {
  uint32_t pid = 0;
  uint64_t started = 0;
  bool force = false;
};

// "reveal" of autostart.items.
struct IndexArgs {
  uint64_t index = 0;
};

// "login_items" of autostart.items.
struct LoginItemsArgs {
  std::string prompt;
};

// "start" of power.awake: a record tagged by its member "mode".
struct Mode {
  enum class Kind { minutes, forever, downloads, idle };
  Kind kind = Kind::forever;
  uint32_t minutes = 0;  // only for Kind::minutes
};

// Each returns the detail text of the first fault, or nothing.
ReadError read_args(const Json& args, TargetArgs& out);
ReadError read_args(const Json& args, NodeArgs& out);
ReadError read_args(const Json& args, TreemapArgs& out);
ReadError read_args(const Json& args, AskArgs& out);
ReadError read_args(const Json& args, PathArgs& out);
ReadError read_args(const Json& args, SearchArgs& out);
ReadError read_args(const Json& args, KeyArgs& out);
ReadError read_args(const Json& args, EndArgs& out);
ReadError read_args(const Json& args, IndexArgs& out);
ReadError read_args(const Json& args, LoginItemsArgs& out);
ReadError read_args(const Json& args, Mode& out);

// The record, or "error.module.bad_args" {method, detail}.
template <class R>
Result<R> read_args(std::string_view method, const Json& args) {
  R out{};
  if (auto e = read_args(args, out)) return bad_args(method, *e);
  return out;
}

}  // namespace tw
