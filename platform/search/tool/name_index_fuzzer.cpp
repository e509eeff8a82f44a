// The name index reader on any bytes: a file anyone could have left in the
// cache folder. Whatever parse() accepts must read back whole, within its
// bytes, with the counts its header gives.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/search/tool/name_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tw::find::NameIndex;
  auto index = NameIndex::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!index) return 0;
  uint64_t folders = 0, names = 0;
  for (size_t run = 0; run < index->run_count(); ++run) {
    index->for_each_folder(run, [&](const NameIndex::Folder& f) {
      if (f.path.empty() || f.path[0] != '/') std::abort();
      ++folders;
      NameIndex::for_each_name(f.names, [&](std::string_view name, bool) {
        if (name.empty() || name.find('/') != std::string_view::npos) std::abort();
        ++names;
        return true;
      });
      return true;
    });
  }
  if (folders != index->folder_count() || names != index->name_count()) std::abort();
  return 0;
}
