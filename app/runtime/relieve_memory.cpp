#include <malloc.h>

#include <chrono>
#include <thread>

#include "app/runtime/shell_port.h"
#include "core/panic.h"
#include "core/thread.h"

namespace tw {

void relieve_memory_later(int seconds) {
  auto t = spawn_named("memory-relief", [seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    malloc_trim(0);
  });
  if (!t.ok()) panic("failed to spawn thread memory-relief: " + t.error());
  // Touches no state of the application; nothing needs to wait for it.
  t.value().detach();
}

}  // namespace tw
