// scan_bench DIR: scans DIR the way the scan job does (same walk settings,
// same listing, same tree build) and prints one JSON line: files, dirs, bytes,
// nodes, milliseconds and the peak resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/scan/scan_tree.h"
#include "modules/disk_usage/scan_job.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_bench DIR\n");
    return 2;
  }
  std::string root = argv[1];
  auto start = std::chrono::steady_clock::now();
  auto examined = tw::examine_scan_root(root);
  if (!examined.ok()) {
    std::fprintf(stderr, "[bench] cannot scan: %s\n", examined.error().text().c_str());
    return 1;
  }
  tw::Place place;
  place.root = root;
  tw::ScanCounters counters;
  std::atomic<bool> cancel{false};
  tw::WalkContext ctx(tw::walk_settings_for(place, examined->device), counters, cancel);
  tw::ScanTree tree(root);
  tree.roll_up(tw::walk_place(ctx, root, examined->modified));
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
