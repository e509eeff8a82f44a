// The bulk directory listing: every entry of an open directory, read with
// getdents64 into a per-thread buffer, handed out as (name, type) without a
// stat. The scan walk and the search tool list folders through it.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace tw {

namespace dir_entries_internal {

inline constexpr size_t kListingBufferSize = 256 * 1024;

// The thread's listing buffer: made on its first listing, kept until the
// thread ends. A listing uses it only while it reads entries, so a callback
// must not start another listing on the same thread.
char* listing_buffer();

// The fixed head of one getdents64 record; the name follows it.
struct DirentHead {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
};
inline constexpr size_t kDirentNameOffset = offsetof(DirentHead, type) + 1;

}  // namespace dir_entries_internal

// Calls on_entry(std::string_view name, unsigned char d_type) for each entry
// of the directory open at `fd`, "." and ".." left out. d_type is DT_UNKNOWN
// when the file system does not say. on_entry returns false to end the
// listing early. Returns false when a read failed (errno tells why; the
// entries before it were handed out), true at the end of the listing or when
// on_entry ended it.
template <class F>
bool for_each_dir_entry(int fd, F&& on_entry) {
  using namespace dir_entries_internal;
  char* buffer = listing_buffer();
  while (true) {
    ssize_t got = ::getdents64(fd, buffer, kListingBufferSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    size_t pos = 0;
    while (pos + sizeof(DirentHead) <= static_cast<size_t>(got)) {
      DirentHead head;
      std::memcpy(&head, buffer + pos, sizeof head);
      if (head.reclen == 0 || pos + head.reclen > static_cast<size_t>(got)) break;
      const char* name = buffer + pos + kDirentNameOffset;
      size_t name_len = strnlen(name, head.reclen - kDirentNameOffset);
      pos += head.reclen;
      if (name_len == 0 || (name[0] == '.' && (name_len == 1 || (name_len == 2 && name[1] == '.')))) {
        continue;
      }
      if (!on_entry(std::string_view(name, name_len), head.type)) return true;
    }
  }
}

}  // namespace tw
