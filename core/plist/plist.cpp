#include "core/plist/plist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/atomic_file.h"

namespace tw {

std::optional<int64_t> PlistInteger::as_signed() const {
  if (negative) return static_cast<int64_t>(bits);
  if (bits > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(bits);
}

const PlistValue* PlistValue::find(std::string_view key) const {
  const PlistDict* dict = as_dict();
  if (!dict) return nullptr;
  auto it = std::lower_bound(dict->begin(), dict->end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == dict->end() || it->first != key) return nullptr;
  return &it->second;
}

namespace plist_internal {

void finish_dict(PlistDict& dict) {
  // Stable, so that among equal keys the file's order survives and the last
  // one can be kept.
  std::stable_sort(dict.begin(), dict.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < dict.size(); ++i) {
    if (i + 1 < dict.size() && dict[i + 1].first == dict[i].first) continue;
    if (out != i) dict[out] = std::move(dict[i]);
    ++out;
  }
  dict.resize(out);
}

}  // namespace plist_internal

Result<PlistValue, std::string> parse_plist(std::string_view bytes) {
  if (bytes.starts_with("bplist")) return parse_binary_plist(bytes);
  return parse_xml_plist(bytes);
}

Result<PlistValue, std::string> read_plist_file(const std::filesystem::path& path, size_t max_bytes) {
  // O_NONBLOCK so that a FIFO planted under a plist name cannot hang us
  // before fstat tells it apart from a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Err{errno_text(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Err{errno_text(e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err{std::string("not a regular file")};
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Err{std::string("file too large")};
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Err{errno_text(e)};
    }
    if (n == 0) break;  // the file shrank while we read it
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return parse_plist(bytes);
}

}  // namespace tw
