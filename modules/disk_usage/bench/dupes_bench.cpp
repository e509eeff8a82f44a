// dupes_bench DIR [--groups]: scans DIR the way the scan job does, collects
// the duplicate candidates and runs the duplicate finder's passes exactly as
// "find_duplicates" does, then prints one JSON line: groups, duplicate files,
// wasted bytes, milliseconds (scan and search), the bytes hashed in full and
// the bytes this process read. With --groups it first prints every group, one
// "<blake3> <path>" line per member and a blank line after each group.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "modules/disk_usage/bench/bench_scan.h"
#include "modules/disk_usage/duplicate_finder.h"
#include "platform/basics/basics.h"
#include "platform/content/content_hash.h"
#include "platform/files/files.h"

namespace {

// Bytes read through read(2) and friends so far (cache hits included).
unsigned long long bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--groups")) {
    std::fprintf(stderr, "usage: dupes_bench DIR [--groups]\n");
    return 2;
  }
  const std::string root = argv[1];
  const bool list_groups = argc == 3;
  auto start = std::chrono::steady_clock::now();
  tw::ScanCounters counters;
  auto scanned = tw::bench::scan_folder(root, counters);
  if (!scanned) return 1;
  const tw::ScanTree& tree = *scanned;

  // What the module's services give the finder, taken from the platform
  // directly: the services would bring the desktop's libraries (GTK and the
  // rest) into this process, and their start-up into its time.
  std::optional<std::string> home;
  if (auto h = tw::home_dir()) home = h->string();
  auto is_protected = [](std::string_view path) { return tw::is_protected_where_it_is(path); };
  const unsigned long long read_before = bytes_read_so_far();
  auto candidates = tw::duplicate_candidates(tree, home, is_protected);
  tw::DuplicatesProgress progress;
  std::atomic<bool> cancel{false};
  auto groups = tw::find_duplicate_groups(std::move(candidates), progress, cancel);
  const unsigned long long read = bytes_read_so_far() - read_before;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (!groups) return 1;

  unsigned long long files = 0, wasted = 0;
  for (const auto& g : *groups) {
    files += g.members.size();
    wasted += tw::group_wasted(g.members, g.size);
    if (!list_groups) continue;
    for (const auto& m : g.members) {
      std::string path = *tree.path_of(m.node);
      std::atomic<uint64_t> done{0};
      auto full = tw::hash_file_full(path, g.size, cancel, done);
      std::printf("%s %s\n", full ? tw::digest_hex(full->digest).c_str() : "-", path.c_str());
    }
    std::printf("\n");
  }
  std::printf(
      "{\"groups\":%zu,\"duplicate_files\":%llu,\"wasted_bytes\":%llu,\"milliseconds\":%lld,"
      "\"bytes_hashed\":%llu,\"bytes_read\":%llu}\n",
      groups->size(), files, wasted, static_cast<long long>(ms),
      static_cast<unsigned long long>(progress.bytes_total.load()), read);
  return 0;
}
