#include "core/program_files.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/utf8.h"

namespace tw {

namespace fs = std::filesystem;

std::optional<fs::path> running_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

std::vector<fs::path> program_file_places(const fs::path& program, const std::string& libexec,
                                          const std::string& name) {
  const fs::path dir = program.parent_path();
  std::vector<fs::path> places;
  if (fs::path(libexec).is_absolute()) {
    places.push_back(fs::path(libexec) / "tidewell" / name);
  } else if (!dir.empty()) {
    places.push_back((dir / libexec / "tidewell" / name).lexically_normal());                // the build folder
    places.push_back((dir.parent_path() / libexec / "tidewell" / name).lexically_normal());  // installed: PREFIX/bin
  }
  return places;
}

namespace {

// A group whose only member is `owner`: the user's private group, named
// after them, which no one else belongs to.
bool private_group_of(uid_t owner, gid_t gid) {
  struct passwd* pw = ::getpwuid(owner);
  if (!pw || pw->pw_gid != gid) return false;
  const std::string user = pw->pw_name;
  struct group* gr = ::getgrgid(gid);
  return gr && user == gr->gr_name && (!gr->gr_mem || !gr->gr_mem[0]);
}

// Why the one entry at `path` (not following a link there) lets someone
// other than root and this user change what it leads to.
std::optional<std::string> unsafe_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path.string() + " cannot be read";
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return path.string() + " belongs to user " + std::to_string(st.st_uid);
  // A link's own mode means nothing; who may change it is its folder's matter.
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return std::nullopt;
  if (st.st_mode & S_IWOTH) return path.string() + " can be written by anyone";
  if ((st.st_mode & S_IWGRP) && !private_group_of(st.st_uid, st.st_gid)) {
    return path.string() + " can be written by its group";
  }
  return std::nullopt;
}

std::optional<std::string> unsafe_chain(const fs::path& path) {
  for (fs::path p = path;; p = p.parent_path()) {
    if (auto why = unsafe_entry(p)) return why;
    if (p == p.root_path() || !p.has_relative_path()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> unsafe_program_file(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec) return path.string() + " cannot be read";
  if (auto why = unsafe_chain(absolute)) return why;
  const fs::path real = fs::canonical(absolute, ec);
  if (ec) return path.string() + " cannot be read";
  if (real != absolute) return unsafe_chain(real);
  return std::nullopt;
}

std::optional<fs::path> find_program_file(const fs::path& program, const std::string& libexec,
                                          const std::string& name, ProgramFileUse use) {
  for (const fs::path& place : program_file_places(program, libexec, name)) {
    struct stat st {};
    if (::stat(place.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (use == ProgramFileUse::run && ::access(place.c_str(), X_OK) != 0) continue;
    if (auto why = unsafe_program_file(place)) {
      log_line("program files", lossy_utf8("refused " + place.string() + ": " + *why));
      continue;
    }
    return place;
  }
  return std::nullopt;
}

}  // namespace tw
