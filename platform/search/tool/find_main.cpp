// tidewell-find: prints the paths of files whose names (and, on request,
// whose text) hold the words of a query, each followed by a NUL byte, as soon
// as it finds them.
//
//   tidewell-find [-onlyin FOLDER] -0 QUERY
//
// It writes nothing but its output, so it may be killed at any moment. A
// reader that closes the pipe ends it quietly. Exit status: 0 when the search
// ran, 1 when the folder cannot be searched, 2 for a bad command line or a
// bad query (nothing is printed then).
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "platform/search/tool/find_backend.h"

namespace {

using namespace tw::find;

// Writes each path with its NUL in one go, so that a reader sees whole
// records as they come.
class StdoutSink : public HitSink {
 public:
  void hit(std::string_view path) override {
    std::lock_guard lock(lock_);
    char nul = '\0';
    iovec parts[2] = {{const_cast<char*>(path.data()), path.size()}, {&nul, 1}};
    size_t left = path.size() + 1;
    while (left > 0) {
      ssize_t n = ::writev(STDOUT_FILENO, parts, 2);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The reader has gone (EPIPE) or the output failed: there is no one
        // to search for. Worker threads are still running, so leave at once.
        ::_exit(errno == EPIPE ? 0 : 1);
      }
      left -= static_cast<size_t>(n);
      for (auto& part : parts) {
        size_t used = std::min(part.iov_len, static_cast<size_t>(n));
        part.iov_base = static_cast<char*>(part.iov_base) + used;
        part.iov_len -= used;
        n -= static_cast<ssize_t>(used);
      }
    }
  }

 private:
  std::mutex lock_;
};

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
    char resolved[PATH_MAX];
    if (::realpath(request->root->c_str(), resolved)) canonical = resolved;
  }
  std::vector<tw::MountEntry> mounts;
  if (auto text = tw::read_file("/proc/self/mountinfo"); text.ok()) mounts = tw::parse_mountinfo(*text);
  SearchPlan plan = plan_search(mounts, request->root, canonical);
  if (plan.roots.empty() && mounts.empty()) plan.roots.push_back("/");

  StdoutSink sink;
  make_walk_backend()->run(request->query, plan, sink);
  return 0;
}
