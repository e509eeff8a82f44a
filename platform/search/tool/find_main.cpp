// tidewell-find: prints the paths of files whose names (and, on request,
// whose text) hold the words of a query, each followed by a NUL byte: the
// first 301 in the order of hit_rank.h (the user's own files first, the
// best names, the newest), the same for the same files every time.
//
//   tidewell-find [-onlyin FOLDER] -0 QUERY
//   tidewell-find -index          (rebuilds the name index, see below)
//   tidewell-find -refresh        (starts a rebuild when the index is older
//                                  than a minute, or missing, and leaves)
//
// Paths are spelt from FOLDER's real path.
//
// A name query is answered from the name index (name_index.h) when there is
// a sound one for every disk there is now and it covers FOLDER: every match
// in it that is still on disk, the changes to the user's own files (the
// home folder outside its hidden folders) seen at once.
// An index older than a minute is then rebuilt by a copy of the tool that
// runs on in a session of its own, so the next query sees the new one. A
// query over all disks that finds no usable index is walked, and starts a
// rebuild first; a query limited to a folder walks without one, and never
// builds one. Content queries are always walked. A walk is done whole
// before anything is written, since the best hits may come last.
//
// It writes nothing but its output, so it may be killed at any moment. A
// reader that closes the pipe ends it quietly. Exit status: 0 when the
// search ran, 1 when the folder cannot be searched, 2 for a bad command line
// or a bad query (nothing is printed then).
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "platform/search/tool/find_backend.h"
#include "platform/search/tool/hit_rank.h"
#include "platform/search/tool/index_search.h"
#include "platform/search/tool/name_index.h"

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

// One more than a search shows, as the reader wants them.
constexpr size_t kIndexHits = 301;
// Matches a walk keeps beyond those, for files gone before they are ranked.
constexpr size_t kSpareHits = 64;

extern "C" char** environ;

// Starts "tidewell-find -index" in a session of its own, its output going
// nowhere: the search job ends this process's group once it has read the
// answer, and the rebuild must outlive that.
void start_rebuild() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char arg0[] = "tidewell-find";
  char arg1[] = "-index";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  (void)posix_spawn(&pid, self, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

// Whether the index at `path` is one a search of every disk would use, and
// fresh when `fresh` is asked for.
bool index_usable(const std::string& path, bool fresh = false) {
  MappedIndex mapped = MappedIndex::open(path);
  if (judge_index(mapped, current_mounts(), std::nullopt) != IndexUse::use) return false;
  return !fresh || index_is_fresh(mapped.index()->built_at(), std::time(nullptr));
}

// Low CPU and I/O priority, for this thread and those it starts: the
// rebuild runs beside what the user does. (The lowest of the "best effort"
// I/O class, not the "idle" class, which a busy disk could keep waiting
// for good, every search of every disk walking meanwhile.)
void lower_priority() {
  ::setpriority(PRIO_PROCESS, 0, 10);
  constexpr int kWhoProcess = 1, kClassBestEffort = 2, kClassShift = 13, kLowest = 7;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, (kClassBestEffort << kClassShift) | kLowest);
}

// "-index": one rebuild at a time. A second one finds the lock taken: with
// a usable index in place it leaves, since the first is writing what it
// would write; without one its caller waits for an index, so it waits for
// the first to finish and builds only if that left no usable index.
int rebuild_index() {
  auto path = name_index_path();
  if (!path) return 1;
  lower_priority();
  ::mkdir(std::filesystem::path(*path).parent_path().parent_path().c_str(), 0700);
  ::mkdir(std::filesystem::path(*path).parent_path().c_str(), 0700);
  auto lock = tw::open_lock_file(*path + ".lock");
  if (!lock.ok()) return 1;
  if (::flock(*lock, LOCK_EX | LOCK_NB) != 0) {
    if (index_usable(*path)) {
      ::close(*lock);
      return 0;
    }
    while (::flock(*lock, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(*lock);
        return 1;
      }
    }
    if (index_usable(*path)) {
      ::close(*lock);
      return 0;
    }
  }
  // A rebuild that was killed mid-write left its temporary file behind.
  tw::remove_leftover_temps(std::filesystem::path(*path).parent_path());
  bool written = write_name_index(*path, plan_everywhere(current_mounts()));
  ::close(*lock);
  return written ? 0 : 1;
}

// "-refresh": what the app asks for as the user comes to search (the quick
// panel shown, the Search tab opened), so that the files made since the
// last rebuild outside the user's own files (in other folders, or in the
// home folder's hidden ones) are found by the first query.
int refresh_index() {
  auto path = name_index_path();
  if (!path) return 1;
  // Written within the minute: nothing to do, and no need to read it.
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0 && index_is_fresh(st.st_mtime, std::time(nullptr))) return 0;
  if (!index_usable(*path, true)) start_rebuild();
  return 0;
}

// The home folder: the user's own files in it are checked against the
// disk at each query.
std::optional<std::string> live_root() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  char resolved[PATH_MAX];
  if (!::realpath(home, resolved)) return std::nullopt;
  return std::string(resolved);
}

// Answers a name query from the index when it can; false when the query is
// to be walked.
bool answer_from_index(const FindRequest& request, const std::optional<std::string>& folder,
                       const std::vector<tw::MountEntry>& mounts) {
  CompiledQuery query(request.query);
  if (query.reads_content()) return false;
  auto path = name_index_path();
  if (!path) return false;
  MappedIndex mapped = MappedIndex::open(*path);
  switch (judge_index(mapped, mounts, folder)) {
    case IndexUse::walk_and_rebuild:
      // Before the walk: the reader may end this process once it has
      // enough hits.
      start_rebuild();
      return false;
    case IndexUse::walk:
      return false;
    case IndexUse::use:
      break;
  }
  const NameIndex* index = mapped.index();
  auto hits = search_name_index(*index, query, IndexScope{folder, live_root()}, kIndexHits);
  if (!index_is_fresh(index->built_at(), std::time(nullptr))) start_rebuild();
  std::string out;
  for (const auto& hit : hits) {
    out += hit;
    out.push_back('\0');
  }
  write_all(out);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output is seen as EPIPE by the writer, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "-index") return rebuild_index();
  if (args.size() == 1 && args[0] == "-refresh") return refresh_index();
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
  std::vector<tw::MountEntry> mounts = current_mounts();
  if (answer_from_index(*request, canonical ? canonical : request->root, mounts)) return 0;
  SearchPlan plan = plan_search(mounts, canonical ? canonical : request->root, canonical);
  if (plan.roots.empty() && mounts.empty()) plan.roots.push_back("/");

  const HitRanker ranker = HitRanker::for_query(CompiledQuery(request->query), live_root());
  RankedHits ranked(ranker, kIndexHits + kSpareHits);
  make_walk_backend()->run(request->query, plan, ranked);
  std::string out;
  for (const auto& hit : ranked.take(kIndexHits, modification_times)) {
    out += hit;
    out.push_back('\0');
  }
  write_all(out);
  return 0;
}
