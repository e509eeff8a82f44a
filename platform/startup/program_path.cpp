/*
 * Turns a program name into a path by walking a colon-separated folder list from front to back,
 * and tells whether a path exists. Both ask the file system anew on each call and keep nothing.
 */
#include "platform/startup/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tw {

std::string session_search_path() {
  const char* env = std::getenv("PATH");
  if (env && *env) return env;
  return "/usr/local/bin:/usr/bin:/bin";
}

std::string resolve_program(std::string_view program, std::string_view search_path) {
  if (program.empty() || program.find('/') != std::string_view::npos ||
      program.find('\0') != std::string_view::npos)
    return std::string(program);
  while (!search_path.empty()) {
    size_t colon = search_path.find(':');
    std::string_view dir = search_path.substr(0, colon);
    // Without a colon the rest must become empty by hand: npos + 1 wraps to 0, and the loop would
    // never end.
    search_path = colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    struct stat st {};
    // Folders usually pass X_OK too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string(program);
}

bool program_exists(std::string_view program) {
  if (program.empty() || program[0] != '/' || program.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  return ::stat(std::string(program).c_str(), &st) == 0;
}

}  // namespace tw
