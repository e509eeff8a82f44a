#include "platform/files/files.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <vector>

#include "platform/basics/basics.h"

namespace tw {

namespace {

// Trees the system owns: the path itself and everything below it. The
// first group is the macOS edition's, the second the Linux system's own.
constexpr std::array<std::string_view, 20> kSystemRoots = {
    "System", "usr", "bin",   "sbin",  "private", "Library", "opt", "cores", "dev", "etc",
    "var",    "boot", "lib", "lib32", "lib64",   "libx32",  "proc", "run",  "snap", "sys"};
// Top folders protected themselves, not what lies inside them.
constexpr std::array<std::string_view, 9> kTopFolders = {"Applications", "Users", "Volumes", "home", "media",
                                                         "mnt",          "root",  "srv",     "tmp"};
constexpr std::array<std::string_view, 10> kHomeFolders = {"Desktop", "Documents", "Downloads", "Library",
                                                           "Movies",  "Music",     "Pictures",  "Public",
                                                           "Videos",  "AppData"};

using Parts = std::vector<std::string_view>;

// The components of an absolute path with "." dropped and ".." taking the
// one before it away (never above the root), after trailing "/" and "\".
Parts normalise(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  Parts p;
  p.reserve(16);
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string_view piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!p.empty()) p.pop_back();
      continue;
    }
    p.push_back(piece);
  }
  return p;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool ends_with_app(std::string_view name) {
  if (name.size() < 4) return false;
  auto tail = name.substr(name.size() - 4);
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'a' && lower(tail[2]) == 'p' && lower(tail[3]) == 'p';
}

// A component other than the last of the path as given that names an
// application bundle.
bool inside_app_bundle(std::string_view path) {
  std::string_view previous;
  bool have_previous = false;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string_view piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (have_previous && ends_with_app(previous)) return true;
    previous = piece;
    have_previous = true;
  }
  return false;
}

}  // namespace

namespace {

// The rules for one path, with the home folder under each of its spellings
// (as configured, and where it really is). A path inside the home folder is
// the user's even when the home lies in a system tree, as /var/home does on
// image-based systems; a home of a single component is too broad for that.
bool protected_by_rules(std::string_view path, std::span<const std::string> homes) {
  if (path.empty() || path.front() != '/') return true;
  Parts p = normalise(path);
  if (p.empty()) return true;  // the root
  bool inside_home = false;
  for (const auto& home : homes) {
    if (home.empty() || home.front() != '/') continue;
    Parts h = normalise(home);
    if (p == h) return true;
    if (p.size() == h.size() + 1 && listed(kHomeFolders, p.back()) && std::equal(h.begin(), h.end(), p.begin())) {
      return true;
    }
    if (h.size() >= 2 && p.size() > h.size() && std::equal(h.begin(), h.end(), p.begin())) inside_home = true;
  }
  if (!inside_home && listed(kSystemRoots, p[0])) return true;
  if (p.size() == 1 && listed(kTopFolders, p[0])) return true;
  return inside_app_bundle(path);
}

std::optional<std::string> real_path(const std::string& path) {
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return std::nullopt;
  return std::string(real);
}

}  // namespace

bool is_protected_path(std::string_view path, const std::optional<std::string>& home) {
  if (!home) return protected_by_rules(path, {});
  const std::string homes[] = {*home};
  return protected_by_rules(path, homes);
}

bool is_protected_path(std::string_view path) {
  // An unknown home folder skips the home rules.
  auto home = home_dir();
  return is_protected_path(path, home ? std::optional<std::string>(home->string()) : std::nullopt);
}

bool is_protected_where_it_is(std::string_view path, const std::optional<std::string>& home) {
  std::vector<std::string> homes;
  if (home) {
    homes.push_back(*home);
    if (auto real = real_path(*home); real && *real != *home) homes.push_back(*real);
  }
  if (protected_by_rules(path, homes)) return true;
  if (path.find('\0') != std::string_view::npos) return true;
  // The item itself is not followed (a link is judged as the link), but the
  // folders that lead to it are.
  std::string trimmed(path);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return true;
  std::string name = trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  auto parent = real_path(slash == 0 ? "/" : trimmed.substr(0, slash));
  if (!parent) return false;  // nothing there to protect
  std::string where = *parent + (*parent == "/" ? "" : "/") + name;
  return where != trimmed && protected_by_rules(where, homes);
}

bool is_protected_where_it_is(std::string_view path) {
  auto home = home_dir();
  return is_protected_where_it_is(path, home ? std::optional<std::string>(home->string()) : std::nullopt);
}

std::optional<std::string> vm_file_kind(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view parent = path.substr(0, slash);
  std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || parent.empty()) return std::nullopt;
  if (parent != "/System/Volumes/VM" && parent != "/private/var/vm") return std::nullopt;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "sleepimage") return "hibernation";
  if (lower.rfind("swapfile", 0) == 0) return "swap";
  return std::nullopt;
}

std::optional<size_t> read_full(int fd, std::span<std::byte> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Status FileActions::move_to_trash(const std::string& path) {
  if (is_protected_where_it_is(path)) return protected_error(path);
  return trash_item(path);
}

Message protected_error(std::string_view path) { return Message("error.disk.protected").with("path", lossy_utf8(path)); }
Message trash_error(std::string_view path, std::string_view detail) {
  return Message("error.disk.trash_failed").with("path", lossy_utf8(path)).with("detail", lossy_utf8(detail));
}
Message open_error(std::string_view path) {
  return Message("error.search.open_failed").with("path", lossy_utf8(path)).with("detail", "the file did not open");
}
Message reveal_error(std::string_view path) {
  return Message("error.disk.reveal_failed").with("path", lossy_utf8(path)).with("detail", "no such file");
}

Message no_file_manager_error(std::string_view path) {
  return Message("error.disk.no_file_manager").with("path", lossy_utf8(path));
}
Message bookmark_error(std::string_view detail) {
  return Message("error.access.bookmark").with("detail", lossy_utf8(detail));
}

}  // namespace tw
