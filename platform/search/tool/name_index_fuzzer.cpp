// The name index reader on any bytes: a file anyone could have left in the
// cache folder. Whatever parse() accepts must read back within its bytes,
// and what it hands out must be sound: every folder absolute, every name one
// path component, every run it names for a query or a folder one there is.
// Each run is also read as a search reads it, build time and name times
// taken as the file gives them, whatever they are. The header's counts are
// held only to the bytes they would take, so they are not held to here.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/disk/disk_paths.h"
#include "platform/search/tool/index_search.h"
#include "platform/search/tool/name_index.h"

namespace {

using tw::find::NameIndex;

// Checks each folder and name a search is handed.
class CheckNames : public tw::find::NameVisitor {
 public:
  explicit CheckNames(const std::optional<std::string>& within) : within_(within) {}
  bool folder(std::string_view path) override {
    if (path.empty() || path[0] != '/' || (within_ && !tw::path_within(path, *within_))) std::abort();
    return true;
  }
  bool name(std::string_view, std::string_view name, bool) override {
    if (name.empty() || name.find('/') != std::string_view::npos) std::abort();
    return true;
  }

 private:
  const std::optional<std::string>& within_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto index = NameIndex::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!index) return 0;
  for (size_t run = 0; run < index->run_count(); ++run) {
    index->for_each_folder(run, [&](const NameIndex::Folder& f) {
      if (f.path.empty() || f.path[0] != '/') std::abort();
      NameIndex::for_each_name(f, [&](std::string_view name, bool) {
        if (name.empty() || name.find('/') != std::string_view::npos) std::abort();
        return true;
      });
      return true;
    });
  }
  // The user's own files in a home folder that is not there: their folders
  // are looked for on the disk and left out.
  for (const tw::find::IndexScope& scope : {tw::find::IndexScope{}, tw::find::IndexScope{"/r", {"/r/home"}}}) {
    CheckNames check(scope.folder);
    for (size_t run = 0; run < index->run_count(); ++run) tw::find::visit_index_run(*index, run, scope, check);
  }
  for (auto words : {std::vector<std::string_view>{"fil", "e.txt"}, std::vector<std::string_view>{"a", "sum"}}) {
    size_t last = 0;
    for (size_t run : index->runs_holding(words)) {
      if (run >= index->run_count() || (last && run < last)) std::abort();
      last = run;
    }
  }
  auto [first, last] = index->runs_within("/r");
  if (first > last || last > index->run_count()) std::abort();
  return 0;
}
