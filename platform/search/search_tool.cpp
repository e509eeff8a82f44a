#include "platform/search/search_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/log.h"
#include "core/program_files.h"
#include "core/thread.h"
#include "core/utf8.h"
#include "platform/process/process.h"

namespace tw {

std::string find_helper_program(const std::string& executable, const std::string& libexec, const std::string& name,
                                const std::string& fallback) {
  if (auto found = find_program_file(executable, libexec, name, ProgramFileUse::run)) return found->string();
  // The last resort is held to the same rule: it is a file like the others.
  struct stat st {};
  if (::lstat(fallback.c_str(), &st) == 0) {
    if (auto why = unsafe_program_file(fallback)) {
      log_line("program files", lossy_utf8("refused " + fallback + ": " + *why));
      return {};
    }
  }
  return fallback;
}

const std::string& search_tool_program() {
  static const std::string program = [] {
    auto self = running_program();
    if (!self) return std::string(TIDEWELL_FIND_PROGRAM);
    return find_helper_program(self->string(), TIDEWELL_LIBEXEC_DIR, "tidewell-find", TIDEWELL_FIND_PROGRAM);
  }();
  return program;
}

void refresh_search_index(const std::string& program) {
  if (program.empty()) return;
  // Detached on purpose: the caller (the panel showing, the Search tab
  // opening) must not wait, the run holds nothing of the caller's, and its
  // timeout bounds it; an exit meanwhile leaves the helper to finish its
  // rebuild on its own, as a rebuild started by a search does.
  auto thread = spawn_named("search-refresh", [program] {
    (void)run_process({.program = program, .args = {"-refresh"}, .timeout = std::chrono::seconds(60)});
  });
  if (thread.ok()) thread->detach();
}

std::vector<std::string> search_tool_args(const std::optional<std::string>& root, const std::string& query) {
  std::vector<std::string> args;
  if (root) {
    args.push_back("-onlyin");
    args.push_back(*root);
  }
  args.push_back("-0");
  args.push_back(query);
  return args;
}

bool ToolPathReader::take(std::string record) {
  if (stop_.load(std::memory_order_relaxed)) {
    stopped_ = true;
    return false;
  }
  if (!record.empty()) paths_.push_back(std::move(record));
  if (paths_.size() >= kMaxToolPaths) full_ = true;
  return !full_;
}

bool ToolPathReader::feed(std::string_view chunk) {
  if (stopped_ || full_) return false;
  if (stop_.load(std::memory_order_relaxed)) {
    stopped_ = true;
    return false;
  }
  size_t pos = 0;
  while (pos < chunk.size()) {
    size_t nul = chunk.find('\0', pos);
    if (nul == std::string_view::npos) {
      partial_.append(chunk.substr(pos));
      return true;
    }
    partial_.append(chunk.substr(pos, nul - pos));
    pos = nul + 1;
    std::string record = std::move(partial_);
    partial_.clear();
    if (!take(std::move(record))) return false;
  }
  return true;
}

void ToolPathReader::finish() {
  if (stopped_ || full_) return;
  if (stop_.load(std::memory_order_relaxed)) {
    stopped_ = true;
    return;
  }
  if (!partial_.empty()) take(std::move(partial_));
  partial_.clear();
}

Result<ToolPaths> read_tool_paths(const std::string& program, const std::optional<std::string>& root,
                                  const std::string& query, const std::atomic<bool>& stop) {
  if (program.empty()) return Message("error.search.failed").with("detail", "no search helper that may run was found");
  ToolPathReader reader(stop);
  ProcessSpec spec{.program = program, .args = search_tool_args(root, query)};
  // The tool has no children of its own today; the group makes sure that
  // whatever it might start dies with it.
  spec.own_process_group = true;
  auto run = run_process_reading(
      spec, [&](std::string_view chunk) { return reader.feed(chunk); }, stop);
  if (!run.ok()) {
    switch (run.error().kind) {
      case ProcessError::Kind::spawn:
        return Message("error.search.failed").with("detail", run.error().detail);
      case ProcessError::Kind::stopped:
        return ToolPaths{{}, true};
      default:
        // A pipe that failed mid-way: the paths read so far count.
        break;
    }
  } else if (!run->ended_early) {
    reader.finish();
  }
  return ToolPaths{std::move(reader.paths()), reader.stopped()};
}

}  // namespace tw
