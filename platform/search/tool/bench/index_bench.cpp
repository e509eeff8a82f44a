// index_bench: the name index on a folder of one's choosing, for
// bench/name_index_bench.sh.
//   index_bench build DIR FILE   builds the index of DIR into FILE as the
//                                tool's rebuild does; prints
//                                "build_ms N", "entries N", "bytes N"
//   index_bench query FILE WORD  opens and checks FILE, prints the paths
//                                whose names hold WORD (at most 301), one a
//                                line, as the tool answers a query
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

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
    if (!write_name_index(argv[3], plan)) return 1;
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    MappedIndex mapped = MappedIndex::open(argv[3]);
    if (!mapped.index()) return 1;
    struct stat st {};
    ::stat(argv[3], &st);
    std::printf("build_ms %.0f\nentries %llu\nbytes %lld\n", ms,
                static_cast<unsigned long long>(mapped.index()->name_count()), static_cast<long long>(st.st_size));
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
