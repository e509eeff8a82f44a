// Reading the name index as a search sees it: only the folders inside the
// search's folder, and, among the user's own files (users_files.h: the
// home folder outside its hidden folders, where users change things while
// they search), what is on disk now: a folder whose modification time
// differs from the index's is listed anew, the subfolders the index does
// not hold there (new, renamed or moved in) walked whole, and a folder
// that is gone is left out. The folders the index holds inside hidden ones
// are read as it holds them: it is rebuilt in the background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk/mounts.h"
#include "platform/search/tool/find_match.h"
#include "platform/search/tool/name_index.h"
#include "platform/search/tool/users_files.h"

namespace tw::find {

struct IndexScope {
  std::optional<std::string> folder;  // none: everything the index holds
  UsersFiles live;                    // no home folder: the index as it is
};

class NameVisitor {
 public:
  virtual ~NameVisitor() = default;
  // False: leave out this folder's names (a folder read from disk is still
  // walked through to the new folders below it).
  virtual bool folder(std::string_view path) {
    (void)path;
    return true;
  }
  // False: stop the visit.
  virtual bool name(std::string_view folder, std::string_view name, bool is_dir) = 0;
  // A name as the index holds it, with its folded form and its modification
  // time when the index was built; `name` is not yet known to be one path
  // component. Its folder is the one folder() was last called with. By
  // default, name() for those that are.
  virtual bool stored_name(std::string_view folder, std::string_view folded, std::string_view name, bool is_dir,
                           FileTime mtime_ns) {
    (void)folded;
    (void)mtime_ns;
    return !clean_name(name) || this->name(folder, name, is_dir);
  }
};

// Visits one run of the index's folders; false when the visitor stopped.
// A folder walked from disk may be visited again when its turn comes in the
// index: a visitor that must not see a name twice keeps count.
bool visit_index_run(const NameIndex& index, size_t run, const IndexScope& scope, NameVisitor& visitor);

// Whether the index covers `folder` (a real path): the file system that
// holds it is one of the index's roots.
bool index_covers(const NameIndex& index, const std::vector<MountEntry>& mounts, std::string_view folder);

// What a search of `folder` (none: every disk) does with the index it
// opened: use it; walk, when it does not cover the folder; or walk and
// rebuild it, when it is missing, unsound or made for other disks and the
// search is of every disk (a search of one folder never builds one).
enum class IndexUse { use, walk, walk_and_rebuild };
IndexUse judge_index(const MappedIndex& mapped, const std::vector<MountEntry>& mounts,
                     const std::optional<std::string>& folder);

// The paths whose names match `query` (which reads no content), each still
// on disk: the first `limit` in the order of hit_rank.h, the scope's user's
// own files ranked first. Only the runs whose names may hold every word
// are read (and every run that holds a folder of the user's own, for what
// changed on disk), each to its end, side by side. When more of the best
// matches are gone than it keeps to spare, it keeps more and reads again
// only the runs whose matches could still be kept.
std::vector<std::string> search_name_index(const NameIndex& index, const CompiledQuery& query, const IndexScope& scope,
                                           size_t limit);

}  // namespace tw::find
