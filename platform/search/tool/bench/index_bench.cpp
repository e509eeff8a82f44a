// index_bench: the name index on a folder of one's choosing, for
// bench/name_index_bench.sh.
//   index_bench build DIR FILE   builds the index of DIR into FILE; prints
//                                "build_ms N", "entries N", "bytes N"
//   index_bench query FILE WORD  opens and checks FILE, prints the paths
//                                whose names hold WORD (at most 301), one a
//                                line, as the tool answers a query
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/atomic_file.h"
#include "platform/search/tool/find_query.h"
#include "platform/search/tool/index_search.h"
#include "platform/search/tool/name_index.h"

using namespace tw::find;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: index_bench build DIR FILE | query FILE WORD\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "build") {
    SearchPlan plan;
    plan.roots = {argv[2]};
    auto start = std::chrono::steady_clock::now();
    std::string bytes =
        encode_name_index(collect_index_folders(plan), plan.roots, static_cast<int64_t>(std::time(nullptr)));
    if (!tw::write_state_file(argv[3], bytes, "tmp", 0600).ok()) return 1;
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto index = NameIndex::parse(bytes);
    if (!index) return 1;
    std::printf("build_ms %.0f\nentries %llu\nbytes %zu\n", ms,
                static_cast<unsigned long long>(index->name_count()), bytes.size());
    return 0;
  }
  if (mode == "query") {
    MappedIndex mapped = MappedIndex::open(argv[2]);
    if (!mapped.index()) return 1;
    auto query = parse_find_query(std::string("kMDItemFSName == \"*") + argv[3] + "*\"cd");
    if (!query) return 2;
    std::string out;
    for (const auto& hit : search_name_index(*mapped.index(), CompiledQuery(*query), IndexScope{}, 301)) {
      out += hit;
      out.push_back('\n');
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  return 2;
}
