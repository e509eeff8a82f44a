// What answers a search request by walking: the parallel walk of the
// folders (which the name index is built with too) and the backend that
// matches names and reads text as it walks.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <oneapi/tbb/task_group.h>

#include "platform/search/tool/file_time.h"
#include "platform/search/tool/find_query.h"
#include "platform/search/tool/search_plan.h"

namespace tw::find {

// A stat's modification time.
inline FileTime mtime_ns(const struct stat& st) { return file_time(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

// Receives each matching path once, from any thread, possibly from several
// at once.
class HitSink {
 public:
  virtual ~HitSink() = default;
  virtual void hit(std::string_view path) = 0;
};

class FindBackend {
 public:
  virtual ~FindBackend() = default;
  // Returns when the search is complete.
  virtual void run(const FindQuery& query, const SearchPlan& plan, HitSink& sink) = 0;
};

// What one folder's listing goes to during a walk.
class FolderSink {
 public:
  virtual ~FolderSink() = default;
  // Whether entry() is given each entry's modification time, which costs a
  // stat of each (an entry gone before it is left out then).
  virtual bool wants_times() const { return false; }
  // One entry; `type` is DT_DIR, DT_REG, DT_LNK or another DT_ value;
  // `mtime_ns` is its modification time (ns since 1970, its own for a link)
  // when the sink wants times, else 0.
  virtual void entry(std::string_view name, unsigned char type, FileTime mtime_ns) = 0;
  // The listing is complete; more work for the walk may go to `group`.
  virtual void done(tbb::task_group& group) { (void)group; }
};

// Called for each folder as its listing begins (its path, its own stat); a
// null sink lists the folder only to walk on.
using FolderStart = std::function<std::unique_ptr<FolderSink>(const std::string& path, const struct stat& st)>;

// Lists every folder under the plan's roots on the disk pool, each walk on
// the file system it started on, never entering the plan's mount points or
// following links. With `stop` set no further folder is listed. Returns when
// the walk is done.
void walk_folders(const SearchPlan& plan, const FolderStart& start, const std::atomic<bool>* stop = nullptr);

// A parallel walk of the plan's roots on the disk work pool, listing each
// folder with getdents64 and reading file text only where a name leaves a
// content clause open.
std::unique_ptr<FindBackend> make_walk_backend();

}  // namespace tw::find
