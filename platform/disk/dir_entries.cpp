/*
 * Keeps one listing buffer per thread, so listings on different threads need no lock.
 */
#include "platform/disk/dir_entries.h"

#include <memory>

namespace tw::dir_entries_internal {

char* listing_buffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kListingBufferSize]());
  return buffer.get();
}

}  // namespace tw::dir_entries_internal
