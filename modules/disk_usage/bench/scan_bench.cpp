// scan_bench DIR: scans DIR the way the scan job does (same walk settings,
// same listing, same tree build) and prints one JSON line: files, dirs, bytes,
// nodes, milliseconds and the peak resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "modules/disk_usage/bench/bench_scan.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_bench DIR\n");
    return 2;
  }
  std::string root = argv[1];
  auto start = std::chrono::steady_clock::now();
  tw::ScanCounters counters;
  auto scanned = tw::bench::scan_folder(root, counters);
  if (!scanned) return 1;
  const tw::ScanTree& tree = *scanned;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"files\":%llu,\"dirs\":%llu,\"bytes\":%llu,\"nodes\":%zu,\"milliseconds\":%lld,\"peak_rss_bytes\":%lld}\n",
      static_cast<unsigned long long>(counters.files.load()), static_cast<unsigned long long>(counters.dirs.load()),
      static_cast<unsigned long long>(counters.bytes.load()), tree.node_count(), static_cast<long long>(ms),
      static_cast<long long>(usage.ru_maxrss) * 1024);
  return 0;
}
