// Extracts the text of the Office files named on the command line, several
// times each, and prints the time per extraction, the throughput over the
// file's size and over the XML inflated, and the process's peak memory. Not
// a test: platform/office/bench/run.sh makes large documents and runs it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/office/office_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: office_text_bench [-n RUNS] FILE...\n");
    return 2;
  }
  int runs = 5;
  int first = 1;
  if (std::string(argv[1]) == "-n" && argc > 3) {
    runs = std::atoi(argv[2]);
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    const double mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    double best = 1e9;
    size_t reply_bytes = 0;
    for (int r = 0; r < runs; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      std::string reply = tw::document_text_reply(path);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (s < best) best = s;
      reply_bytes = reply.size();
      if (reply == "null") {
        std::fprintf(stderr, "%s: no text\n", argv[i]);
        return 1;
      }
    }
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%s: %.1f MiB file, best of %d: %.3f s, %.1f MiB/s of file, reply %zu bytes, peak RSS %.1f MiB\n",
                path.filename().c_str(), mib, runs, best, mib / best, reply_bytes, ru.ru_maxrss / 1024.0);
  }
  return 0;
}
