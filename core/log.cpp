/*
 * Builds the whole line first, then writes and flushes it under one process-wide lock, so lines
 * from different threads cannot mix.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tw {

void log_line(std::string_view area, std::string_view text) {
  static std::mutex mutex;
  std::string line;
  line.reserve(area.size() + text.size() + 4);
  line += '[';
  line += area;
  line += "] ";
  line += text;
  line += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tw
