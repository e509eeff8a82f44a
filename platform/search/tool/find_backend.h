// What answers a search request. The first backend walks the file system on
// every request; an index can stand behind the same interface later, and
// the command line and its output stay as they are.
#pragma once

#include <memory>
#include <string_view>

#include "platform/search/tool/find_query.h"
#include "platform/search/tool/search_plan.h"

namespace tw::find {

// Receives each matching path once, from any thread, possibly from several
// at once.
class HitSink {
 public:
  virtual ~HitSink() = default;
  virtual void hit(std::string_view path) = 0;
  // The calling thread has no more work for now: whatever it holds back
  // should go out.
  virtual void idle() {}
};

class FindBackend {
 public:
  virtual ~FindBackend() = default;
  // Returns when the search is complete.
  virtual void run(const FindQuery& query, const SearchPlan& plan, HitSink& sink) = 0;
};

// A parallel walk of the plan's roots on the disk work pool, listing each
// folder with getdents64 and reading file text only where a name leaves a
// content clause open.
std::unique_ptr<FindBackend> make_walk_backend();

}  // namespace tw::find
