// Running the search tool and reading its answer: the matching paths, raw
// bytes each ended by a NUL, at most kMaxToolPaths of them. The tool runs in
// a process group of its own; however the read ends (enough paths, the end
// of the output, a stop), the whole group is killed and reaped before the
// call returns. A stop is seen within 50 ms even while the tool prints
// nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw {

// One more than a search shows, to tell that there were more.
inline constexpr size_t kMaxToolPaths = 301;

// Where the app finds tidewell-find: beside the running program, in its own
// folder's mirror of the installed layout (the build folder) or in the
// libexec folder of its install prefix (bin/tidewell ->
// libexec/tidewell/tidewell-find); else where the build put it (the test
// programs run from elsewhere in the build folder).
const std::string& search_tool_program();

// The first of those places that holds an executable file that is safe to
// run (find_program_file), for a program at `executable`; `libexec` is the
// libexec folder relative to the prefix (or absolute), `fallback` the last
// resort. Empty when the fallback is there but not safe to run either.
std::string find_helper_program(const std::string& executable, const std::string& libexec,
                                const std::string& name, const std::string& fallback);

// Has the tool at `program` start a rebuild of its name index when the
// index is older than a minute (or missing), without waiting: the tool's
// look at the index runs in a child process reaped by a short thread of
// its own ("search-refresh"), and the rebuild in a session of its own. The
// app asks for it as the user comes to search: the quick panel shown, the
// Search tab opened.
void refresh_search_index(const std::string& program);

// The tool's arguments: "-onlyin" ROOT when there is a root, then "-0" and
// the query.
std::vector<std::string> search_tool_args(const std::optional<std::string>& root, const std::string& query);

// Splits the tool's output into paths: records end at NUL bytes (a final
// record without one counts too), empty records are skipped, and reading
// ends at kMaxToolPaths paths or when the stop flag is set.
class ToolPathReader {
 public:
  explicit ToolPathReader(const std::atomic<bool>& stop) : stop_(stop) {}
  // False once no more output is wanted.
  bool feed(std::string_view chunk);
  // The end of the output: the last record without a NUL.
  void finish();
  bool stopped() const { return stopped_; }
  std::vector<std::string>& paths() { return paths_; }

 private:
  bool take(std::string record);

  const std::atomic<bool>& stop_;
  std::string partial_;
  std::vector<std::string> paths_;
  bool stopped_ = false;
  bool full_ = false;
};

struct ToolPaths {
  std::vector<std::string> paths;  // at most kMaxToolPaths, in the tool's order
  bool stopped = false;            // the stop flag was set: the paths do not count
};

// Runs `program` with the arguments for `root` and `query`. No program, or a
// tool that cannot be started, gives "error.search.failed" {detail}; a tool that fails
// or prints nothing gives no paths.
Result<ToolPaths> read_tool_paths(const std::string& program, const std::optional<std::string>& root,
                                  const std::string& query, const std::atomic<bool>& stop);

}  // namespace tw
