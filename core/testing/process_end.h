// Waits for a process to end, on the event itself (a pidfd that turns
// readable when it exits, reaped or not: a container's init may leave
// orphans as zombies), for at most `limit`. One already gone has ended.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/testing/patience.h"

namespace tw::testing {

inline bool ends_within(pid_t pid, std::chrono::milliseconds limit = kPatience) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready > 0;
}

}  // namespace tw::testing
