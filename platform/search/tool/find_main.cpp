// tidewell-find: prints the paths of files whose names (and, on request,
// whose text) hold the words of a query, each followed by a NUL byte, as soon
// as it finds them.
//
//   tidewell-find [-onlyin FOLDER] -0 QUERY
//
// Paths are spelt from FOLDER's real path.
//
// Hits are written in whole records, a thread's worth at a time (see
// hit_output.h). It writes nothing but its output, so it may be killed at
// any moment. A reader that closes the pipe ends it quietly. Exit status: 0
// when the search ran, 1 when the folder cannot be searched, 2 for a bad
// command line or a bad query (nothing is printed then).
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/thread.h"
#include "platform/search/tool/find_backend.h"
#include "platform/search/tool/hit_output.h"

namespace {

using namespace tw::find;

// Writes all of the bytes. The reader has gone (EPIPE) or the output
// failed: there is no one to search for, and worker threads are still
// running, so the tool leaves at once.
void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(errno == EPIPE ? 0 : 1);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// How long a hit may wait in a busy thread's buffer.
constexpr auto kFlushPeriod = std::chrono::milliseconds(50);

}  // namespace

int main(int argc, char** argv) {
  // A closed output is seen as EPIPE by the writer, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  FindArgsError error;
  auto request = parse_find_args(args, error);
  if (!request) {
    std::fprintf(stderr, "tidewell-find: %s\n", error.detail.c_str());
    return 2;
  }

  std::optional<std::string> canonical;
  if (request->root) {
    struct stat st {};
    if (::stat(request->root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "tidewell-find: %s is not a folder\n", request->root->c_str());
      return 1;
    }
    // The folder asked for may be reached through a link (a home under
    // /home -> var/home, a trailing "/"): it is resolved once, here, and the
    // walk starts where it really is. Links inside it are never followed.
    char resolved[PATH_MAX];
    if (::realpath(request->root->c_str(), resolved)) canonical = resolved;
  }
  std::vector<tw::MountEntry> mounts;
  if (auto text = tw::read_file("/proc/self/mountinfo", tw::kMaxMountinfoBytes); text.ok()) mounts = tw::parse_mountinfo(*text);
  SearchPlan plan = plan_search(mounts, canonical ? canonical : request->root, canonical);
  if (plan.roots.empty() && mounts.empty()) plan.roots.push_back("/");

  HitOutput output(write_all);
  {
    tw::Worker flusher;
    // Without the periodic flush the search still works, only in bigger steps.
    (void)tw::start_periodic(flusher, "find-flush", kFlushPeriod, [&] { output.flush_all(); });
    make_walk_backend()->run(request->query, plan, output);
  }
  output.flush_all();
  return 0;
}
