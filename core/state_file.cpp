/*
 * Reads, replaces and cleans up files through raw POSIX calls. The two readers that take a path
 * differ only in whether they follow a link, and both hand the descriptor to read_open_file, which
 * owns it from then on. A write runs in a fixed order: parent folder, exclusive temporary file,
 * body, fsync, close, rename. The names that random_temp_path builds and those that
 * remove_leftover_temps_of matches have one shape, so the length, alphabet and suffix must change
 * in both together.
 */
#include "core/state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/atomic_file.h"

namespace tw {

namespace {

// O_NONBLOCK lets the open of a FIFO without a writer return at once, so that fstat can then
// refuse it; it changes nothing for reads of a regular file.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr size_t kRandomLength = 12;
constexpr std::string_view kTmp = ".tmp";

// Twelve characters of [a-z2-7]: 60 bits nobody can guess ahead of the write.
std::string random_part() {
  unsigned char bytes[kRandomLength];
  ssize_t got = ::getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
  // A short count is treated like an error: the fallback below fills all the bytes again.
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet (very early boot): still unique, if not secret. O_EXCL
    // keeps the write safe either way.
    static std::atomic<uint64_t> counter{0};
    uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  // 256 is a multiple of 32, so the mask favours no letter. Byte 122 gives 122 & 31 = 26, which is
  // '2', the first digit after the 26 letters.
  for (unsigned char b : bytes) out += kAlphabet[b & 31];
  return out;
}

// "config.toml.tmp" -> "config.toml.<random>.tmp"
std::filesystem::path random_temp_path(const std::filesystem::path& path, std::string_view tmp_ext) {
  std::string name = temp_path_for(path, tmp_ext).filename().string();
  // Cutting ".tmp" first puts the random part before it: "ping.json" with "tmp" gives "ping.tmp",
  // then "ping", then "ping.k3x7qadbm2zr.tmp".
  if (name.ends_with(kTmp)) name.resize(name.size() - kTmp.size());
  name += "." + random_part() + ".tmp";
  // The temporary file sits in the target's own folder because rename cannot move a file to
  // another filesystem.
  return path.parent_path() / name;
}

bool write_all(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so each round drops what was accepted and offers the
  // rest. On false, errno is still the one write set, which write_state_file_with reports.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<std::string, ReadFailure> failure(int code) { return Err{ReadFailure{code, errno_text(code), false}}; }

Result<std::string, ReadFailure> not_regular() {
  return Err{ReadFailure{EINVAL, "not a regular file", true}};
}

Result<std::string, ReadFailure> too_large() {
  return Err{ReadFailure{EFBIG, "file too large", false, true}};
}

bool is_random_part(std::string_view s) {
  if (s.size() != kRandomLength) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

// Removes the entries of `folder` whose names `ours` accepts: files and
// links only (unlinkat without AT_REMOVEDIR refuses folders and never
// follows a link).
template <class Ours>
size_t remove_entries(const std::filesystem::path& folder, Ours ours) {
  // The listing and the removals share this one descriptor, so entries are removed from the very
  // folder that was listed, even if its path is renamed meanwhile.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* dir = ::fdopendir(dir_fd);
  // On success the DIR owns dir_fd and closedir releases it; only this failure has to close it by
  // hand.
  if (!dir) {
    ::close(dir_fd);
    return 0;
  }
  size_t removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    // An entry that cannot be unlinked is passed over and not counted.
    if (ours(std::string_view(entry->d_name)) && ::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

Result<std::string, ReadFailure> read_open_file(int fd, uint64_t max_bytes) {
  // The check is made on the descriptor, not the path, so the file that was checked is the one
  // that is read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return failure(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular();
  }
  // The size is checked before anything is allocated for it; the reads are
  // counted too, for a file that grows meanwhile and for the files of /proc,
  // which all say they are empty.
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return too_large();
  }
  std::string out;
  // Already known to be at most max_bytes, so the reservation is bounded by the limit.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return failure(e);
    }
    if (n == 0) break;
    // The subtraction cannot wrap: out grows only after this check, so its size stays within
    // max_bytes. With a limit of 100 and 60 bytes held, 40 more are accepted and 41 are refused.
    if (static_cast<uint64_t>(n) > max_bytes - out.size()) {
      ::close(fd);
      return too_large();
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(code, buf, sizeof buf);
  return s ? std::string(s) : std::string("error ") + std::to_string(code);
}

std::filesystem::path temp_path_for(const std::filesystem::path& path, std::string_view tmp_ext) {
  std::filesystem::path out = path;
  // A leading dot does not count as an extension, so ".profile" becomes ".profile.tmp"; in that
  // branch tmp_ext is not used.
  if (path.has_extension()) {
    out.replace_extension(std::string(tmp_ext));
  } else {
    out += ".tmp";
  }
  return out;
}

Result<void, WriteFailure> write_state_file(const std::filesystem::path& path, std::string_view bytes,
                                            std::string_view tmp_ext, unsigned mode) {
  return write_state_file_with(path, [&](int fd) { return write_all(fd, bytes); }, tmp_ext, mode);
}

Result<void, WriteFailure> write_state_file_with(const std::filesystem::path& path,
                                                 const std::function<bool(int fd)>& write_body,
                                                 std::string_view tmp_ext, unsigned mode) {
  using Step = WriteFailure::Step;
  // A bare file name has no parent, and an empty path is nothing to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Err{WriteFailure{Step::create_folder, path.parent_path(), ec.message()}};
  }
  std::filesystem::path tmp;
  int fd = -1;
  // Only a name already taken is worth another draw; any other error ends the loop at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = random_temp_path(path, tmp_ext);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Err{WriteFailure{Step::write_temp, tmp, errno_text(errno)}};
  // The error code is passed by value, so it is read before close and unlink can change errno. fd
  // is captured by reference, so the -1 set below keeps it from being closed twice.
  auto give_up = [&](Step step, const std::filesystem::path& where, int code) -> Result<void, WriteFailure> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Err{WriteFailure{step, where, errno_text(code)}};
  };
  if (!write_body(fd)) return give_up(Step::write_temp, tmp, errno);
  // EINVAL and EROFS are what fsync answers where syncing is not supported, so they do not fail
  // the write. Syncing comes before the rename, so that the new name does not reach the disk ahead
  // of its bytes.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return give_up(Step::write_temp, tmp, errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return give_up(Step::write_temp, tmp, errno);
  // rename replaces a link at path itself, not its target, and fails when path is a folder.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up(Step::rename, path, errno);
  return {};
}

Result<std::string, ReadFailure> read_state_file(const std::filesystem::path& path, uint64_t max_bytes) {
  int fd = ::open(path.c_str(), kReadFlags | O_NOFOLLOW);
  if (fd < 0) {
    int e = errno;
    // O_NOFOLLOW's answer for a link: the file exists but is not one to read.
    if (e == ELOOP) return not_regular();
    return failure(e);
  }
  return read_open_file(fd, max_bytes);
}

// Unlike read_state_file this follows a link, but what the link leads to must still be a regular
// file within the limit.
Result<std::string, ReadFailure> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  int fd = ::open(path.c_str(), kReadFlags);
  if (fd < 0) return failure(errno);
  return read_open_file(fd, max_bytes);
}

Result<int, ReadFailure> open_lock_file(const std::filesystem::path& path) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // The first round may clear the name and the second creates the file; whatever is in the way by
  // then is reported instead of removed again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), kFlags, 0644);
    bool regular = false;
    int e = 0;
    if (fd >= 0) {
      struct stat st {};
      regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      if (regular) return fd;
      ::close(fd);
    } else {
      e = errno;
    }
    // ELOOP: a link; ENXIO: a FIFO without a reader; a FIFO, socket or
    // device that opened: something else holds the lock's name. The lock has
    // no content, so a new empty file takes its place.
    bool foreign = fd >= 0 || e == ELOOP || e == ENXIO || e == EISDIR || e == EWOULDBLOCK;
    if (!foreign || attempt == 1) {
      if (fd >= 0) return Err{ReadFailure{EINVAL, "not a regular file", true}};
      return Err{ReadFailure{e, errno_text(e), e == ELOOP}};
    }
    struct stat st {};
    // lstat looks at the entry itself, so a real folder is refused while a link to a folder is
    // removed like any other link.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Err{ReadFailure{EISDIR, errno_text(EISDIR), true}};
    }
    ::unlink(path.c_str());
  }
  return Err{ReadFailure{EINVAL, "not a regular file", true}};
}

size_t remove_leftover_temps(const std::filesystem::path& folder) {
  // The size test keeps a file named just ".tmp".
  return remove_entries(folder, [](std::string_view name) { return name.size() > kTmp.size() && name.ends_with(kTmp); });
}

size_t remove_leftover_temps_of(const std::filesystem::path& path, std::string_view tmp_ext) {
  const std::string plain = temp_path_for(path, tmp_ext).filename().string();
  std::string_view stem = plain;
  // "config.toml" with "toml.tmp" gives plain "config.toml.tmp" and stem "config.toml". From
  // "config.toml.k3x7qadbm2zr.tmp" the two cuts below leave ".k3x7qadbm2zr": a dot and twelve
  // characters, 13 in all.
  if (stem.ends_with(kTmp)) stem.remove_suffix(kTmp.size());
  return remove_entries(path.parent_path(), [&](std::string_view name) {
    if (name == plain) return true;
    if (!name.starts_with(stem) || !name.ends_with(kTmp)) return false;
    name.remove_prefix(stem.size());
    name.remove_suffix(kTmp.size());
    return name.size() == kRandomLength + 1 && name.front() == '.' && is_random_part(name.substr(1));
  });
}

}  // namespace tw
