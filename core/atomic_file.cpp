/*
 * Replaces a file by writing a temporary sibling in full, syncing and closing it, and then
 * renaming it over the target, so the target's name leads to the old bytes or the new ones. The
 * first step that fails ends the write and reports which step it was, the path concerned and the
 * system's text. Reading gathers a whole file into one string.
 */
#include "core/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tw {

std::string errno_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(code, buf, sizeof buf);
  return s ? std::string(s) : std::string("error ") + std::to_string(code);
}

// The result stays in the target's folder, as the rename needs. With "tmp", "a/notes.json" gives
// "a/notes.tmp"; a name without an extension gets ".tmp" whatever `tmp_ext` is.
std::filesystem::path temp_path_for(const std::filesystem::path& path, std::string_view tmp_ext) {
  std::filesystem::path out = path;
  if (path.has_extension()) {
    out.replace_extension(std::string(tmp_ext));
  } else {
    out += ".tmp";
  }
  return out;
}

Result<void, WriteFailure> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             std::string_view tmp_ext) {
  using Step = WriteFailure::Step;
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Err{WriteFailure{Step::create_folder, path.parent_path(), ec.message()}};
  }
  auto tmp = temp_path_for(path, tmp_ext);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err{WriteFailure{Step::write_temp, tmp, errno_text(errno)}};
  size_t done = 0;
  while (done < bytes.size()) {
    // One call may take fewer bytes than asked, so each round goes on from `done`.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return Err{WriteFailure{Step::write_temp, tmp, errno_text(e)}};
    }
    done += static_cast<size_t>(n);
  }
  // EINVAL and EROFS mean the descriptor cannot be synced at all, which does not fail the write.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    int e = errno;
    ::close(fd);
    return Err{WriteFailure{Step::write_temp, tmp, errno_text(e)}};
  }
  if (::close(fd) != 0) return Err{WriteFailure{Step::write_temp, tmp, errno_text(errno)}};
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return Err{WriteFailure{Step::rename, path, errno_text(errno)}};
  }
  return {};
}

Result<std::string, ReadFailure> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return Err{ReadFailure{e, errno_text(e)}};
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Err{ReadFailure{e, errno_text(e)}};
    }
    // Zero bytes is the end of the file.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tw
