#include "core/thread.h"

#include <pthread.h>

namespace tw {

namespace {
thread_local std::string t_name;
}

const std::string& current_thread_name() { return t_name; }

void set_thread_name(std::string name) {
  // The kernel keeps at most 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  t_name = std::move(name);
}

}  // namespace tw
