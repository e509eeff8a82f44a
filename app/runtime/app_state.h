// AppState: the state the shell shares between its commands, callbacks and
// threads: the module host behind one lock, and the platform it was given.
// Every user takes the lock for one host operation. The lock is not
// re-entrant: code that holds it never calls anything that takes it (the
// tray refresh above all).
#pragma once

#include <memory>
#include <mutex>

#include "core/host/module_host.h"
#include "platform/basics/platform_env.h"

namespace tw {

struct AppState {
  AppState(ModuleHost h, std::shared_ptr<PlatformEnv> e) : host(std::move(h)), env(std::move(e)) {}
  // Stops every slot in order before the host goes.
  ~AppState() {
    std::lock_guard lock(mutex);
    host.stop_all();
  }

  // Runs f(host) under the lock and returns what it returns.
  template <class F>
  auto with_host(F&& f) {
    std::lock_guard lock(mutex);
    return f(host);
  }

  std::mutex mutex;
  ModuleHost host;
  std::shared_ptr<PlatformEnv> env;
};

}  // namespace tw
